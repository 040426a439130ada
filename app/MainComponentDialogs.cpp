// The dialog service of the main component: every question, notice and error of the
// application, shown one at a time in the shared dialog.
#include "app/MainComponent.h"

#include "modules/core/JsonFile.h"
#include "modules/core/Logging.h"

/** One request from its issue to its end. */
struct MainComponent::DialogTicket
{
    // Cleared once the request is answered or closed by its issuer, so it runs only when another
    // request replaces this one while it shows, or when no main component is found for it.
    std::function<void()> onDropped; // the request ended unanswered
    bool closed = false;             // its issuer closed it: a queued request is not shown
};

/** What the posted message of a request carries. */
struct MainComponent::DialogRequest
{
    juce::String title, text;
    juce::StringArray labels;
    std::function<void (int)> callback;
    // When set, the request never shows: its callback gets the index of the last label at once.
    bool autoAnswer = false;
    Values values;
    // What the shared dialog held when the request was made: a request that shows takes it out.
    juce::Array<juce::Component::SafePointer<juce::Component>> earlierExtras;
    // Shared with the issuer as its handle, so the issuer can close the request before or while it
    // shows.
    DialogHandle ticket;
};

namespace
{
constexpr int dialogButtonHeight = 35;
constexpr int dialogButtonMargin = 36;
const juce::BorderSize<int> dialogInsets { 120, 80, 36, 80 };

/** The layout the shared dialog had when a request was made. It goes when that request shows; a
    request closed before it showed leaves it to the dialog that is still open. */
struct EarlierLayout
{
    std::function<void()> layout;
    // Used only to compare addresses with later tickets, never dereferenced.
    const MainComponent::DialogTicket* request; // the request made after it

    void operator()() const
    {
        if (layout)
            layout();
    }
};

/** Whether the dialog's layout was set before `request` was made (nobody has set one since). */
bool predates (const std::function<void()>& layout, const MainComponent::DialogTicket* request)
{
    // Each request that finds a layout wraps it, so the wrappers nest. Example: caller sets layout
    // L, request A wraps it as {L, A}, request B wraps that as {{L, A}, B}. When A shows, the walk
    // passes B, finds A, and clears the whole chain. A plain layout that a caller set after A is
    // not an EarlierLayout, so the walk stops at once and it is kept.
    for (auto* earlier = layout.target<EarlierLayout>(); earlier != nullptr; earlier = earlier->layout.target<EarlierLayout>())
        if (earlier->request == request)
            return true;
    return false;
}
} // namespace

//==============================================================================
void MainComponent::showDialog (const juce::String& title, const juce::String& text, const juce::String& buttons,
                                std::function<void (int)> callback, bool autoAnswer, const Values& values,
                                std::function<void()> onDropped)
{
    // The handle is dropped: such a request cannot be closed by its issuer.
    requestDialog (title, text, buttons, std::move (callback), autoAnswer, values, std::move (onDropped));
}

MainComponent::DialogHandle MainComponent::requestDialog (const juce::String& title, const juce::String& text,
                                                          const juce::String& buttons, std::function<void (int)> callback,
                                                          bool autoAnswer, const Values& values,
                                                          std::function<void()> onDropped)
{
    auto request = std::make_shared<DialogRequest>();
    request->title = title;
    request->text = text;
    // Each label's index is the answer the callback gets: " Continue | Check " gives two labels,
    // and 1 means the second.
    request->labels = juce::StringArray::fromTokens (buttons, "|", "");
    request->callback = std::move (callback);
    request->autoAnswer = autoAnswer;
    request->values = values;
    request->ticket = std::make_shared<DialogTicket>();
    request->ticket->onDropped = std::move (onDropped);

    // The look is set when the request is made, not when it shows, so it overrides any look set
    // before this call.
    dialog.insets = dialogInsets;
    dialog.buttonMargin = dialogButtonMargin;
    dialog.setButtonHeight (dialogButtonHeight);

    // An auto-answered request never shows, so it leaves the dialog's extras and layout where they
    // are.
    if (! autoAnswer)
    {
        // Whatever an earlier request lent the dialog goes when this one shows; what the caller
        // adds after this call belongs to this request.
        for (auto* extra : dialog.getExtraComponents())
            request->earlierExtras.add (extra);
        if (dialog.onLayout)
            dialog.onLayout = EarlierLayout { std::move (dialog.onLayout), request->ticket.get() };
    }

    // Posted rather than run now, so that whatever the caller adds to the dialog after this call
    // returns is in place when the request shows. If the main component has gone by then, neither
    // the callback nor onDropped runs.
    juce::MessageManager::callAsync ([safeThis = juce::Component::SafePointer<MainComponent> (this), request]
    {
        if (safeThis != nullptr)
            safeThis->runDialogRequest (*request);
    });
    return request->ticket;
}

void MainComponent::runDialogRequest (const DialogRequest& request)
{
    // Closed before it could show: nothing runs at all.
    if (request.ticket->closed)
        return;

    if (request.autoAnswer)
    {
        // Example: " Continue | Check " auto-answers with 1, as if the last button had been
        // clicked.
        if (request.callback)
            request.callback (request.labels.size() - 1);
        return;
    }

    for (const auto& extra : request.earlierExtras)
        if (auto* component = extra.getComponent())
            takeOutOfDialog (*component);
    if (predates (dialog.onLayout, request.ticket.get()))
        dialog.onLayout = nullptr;

    // The request being shown is replaced; its onDropped is moved out first, so it can run only
    // once.
    if (auto replaced = std::exchange (openRequest, request.ticket))
        if (auto dropped = std::move (replaced->onDropped))
            dropped();

    dialog.setContent (request.title, fillPlaceholders (request.text, request.values), request.labels,
                       [this, ticket = request.ticket, callback = request.callback] (int index)
    {
        // The ticket is compared before the reset, because a later request may have become the
        // open one in the meantime.
        dialog.dismiss();
        if (openRequest == ticket)
            openRequest.reset();
        // An answered request must never count as dropped, even if its issuer later closes it.
        ticket->onDropped = nullptr;
        if (callback)
            callback (index);
    });
    dialog.show (*this);
}

void MainComponent::closeDialog (const DialogHandle& request)
{
    if (request == nullptr)
        return;
    // Marking it closed stops a request that is still queued; clearing onDropped means a close by
    // the issuer is never reported as a drop.
    request->closed = true;
    request->onDropped = nullptr;
    // Only the request that is showing takes the dialog down; closing any other one leaves the
    // current dialog alone.
    if (openRequest == request)
    {
        openRequest.reset();
        dialog.dismiss();
    }
}

void MainComponent::takeOutOfDialog (juce::Component& component)
{
    // Components that are not extras of the dialog are left as they are, hidden or not.
    if (! dialog.getExtraComponents().contains (&component))
        return;
    // Guarded, because removing a component the dialog owns deletes it.
    juce::Component::SafePointer<juce::Component> safe (&component);
    dialog.removeComponent (&component);
    if (safe != nullptr) // one the dialog owned is gone now
        safe->setVisible (false);
}

// Replaces "{key}" with its value. Example: "Install {name}" with name=Foo gives "Install Foo". In
// "{a{b}" the scan for "a" stops at the second '{', so "{a" is copied as it stands and "{b}" is
// still filled in. Unknown keys and unclosed braces stay as written.
juce::String MainComponent::fillPlaceholders (const juce::String& text, const Values& values)
{
    if (values.empty())
        return text;

    juce::String result;
    for (auto p = text.getCharPointer(); ! p.isEmpty();)
    {
        if (*p == '{')
        {
            auto close = p + 1;
            while (! close.isEmpty() && *close != '}' && *close != '{')
                ++close;
            if (! close.isEmpty() && *close == '}')
            {
                if (const auto it = values.find (juce::String (p + 1, close)); it != values.end())
                {
                    result << it->second;
                    p = close + 1;
                    continue;
                }
            }
        }
        result << juce::String::charToString (*p);
        ++p;
    }
    return result;
}

//==============================================================================
MainComponent* MainComponent::findFor (juce::Component* component)
{
    // The walk starts with the component itself and goes up through its parents.
    for (; component != nullptr; component = component->getParentComponent())
        if (auto* main = dynamic_cast<MainComponent*> (component))
            return main;
    return nullptr;
}

void MainComponent::showDialogFor (juce::Component* component, const juce::String& title, const juce::String& text,
                                   const juce::String& buttons, std::function<void (int)> callback, bool autoAnswer,
                                   const Values& values, std::function<void()> onDropped)
{
    // With no main component the request is dropped at once, before this call returns.
    if (auto* main = findFor (component))
        main->showDialog (title, text, buttons, std::move (callback), autoAnswer, values, std::move (onDropped));
    else if (onDropped)
        onDropped();
}

void MainComponent::showConfirmationFor (juce::Component* component, const juce::String& title, const juce::String& text,
                                         const juce::String& buttons, std::function<void (int)> callback,
                                         const char* settingsKey, const Values& values, std::function<void()> onDropped)
{
    auto* main = findFor (component);
    if (main == nullptr)
    {
        if (onDropped)
            onDropped();
        return;
    }

    // A setting that is missing counts as true, so the user is asked; only an explicit false
    // answers at once with the last button. A null or empty key always asks.
    const bool answerAtOnce = settingsKey != nullptr && *settingsKey != 0 && ! main->settings.get<bool> (settingsKey, true);
    main->showDialog (title, text, buttons, std::move (callback), answerAtOnce, values, std::move (onDropped));
}

void MainComponent::showError (juce::Component* component, const juce::String& text)
{
    showDialogFor (component, "Error", text, "OK");
}

//==============================================================================
void MainComponent::showOwnedDialogFor (juce::Component* component, std::unique_ptr<Kest::ModalDialog> ownDialog,
                                        std::function<void (int)> callback)
{
    // With no main component the dialog is destroyed here and its callback never runs.
    if (auto* main = findFor (component))
        main->showOwnedDialog (std::move (ownDialog), std::move (callback));
}

void MainComponent::showOwnedDialog (std::unique_ptr<Kest::ModalDialog> ownDialog, std::function<void (int)> callback)
{
    auto* shown = ownDialog.get();
    if (shown == nullptr)
        return;
    // The main component keeps the dialog alive until it has been dismissed.
    ownedDialogs.push_back (std::move (ownDialog));

    shown->show (*this, [safeThis = juce::Component::SafePointer<MainComponent> (this), shown,
                         callback = std::move (callback)] (int index)
    {
        // The dialog has been dismissed; it goes once its own click has ended.
        if (callback)
            callback (index);
        // Deleted later, because this lambda runs from inside the dialog's own click handling.
        juce::MessageManager::callAsync ([safeThis, shown]
        {
            if (safeThis != nullptr)
                safeThis->releaseOwnedDialog (shown);
        });
    });
}

void MainComponent::releaseOwnedDialog (Kest::ModalDialog* shown)
{
    // A pointer that is not in the list is ignored.
    for (auto it = ownedDialogs.begin(); it != ownedDialogs.end(); ++it)
    {
        if (it->get() == shown)
        {
            ownedDialogs.erase (it);
            return;
        }
    }
}

//==============================================================================
void MainComponent::handleQuitRequest()
{
    if (downloadsInProgress())
        askUserToQuit();
    else if (requestQuit)
        requestQuit();
}

void MainComponent::quitWithoutAsking()
{
    // The system does not wait for an answer, so the downloads are cancelled without asking.
    if (downloadsInProgress())
    {
        Kest::Logging::logMessage ("Quitting on the system's demand: the download queue is cancelled", Kest::LogLevel::warn);
        productManager.cancelAll (false);
    }
    if (requestQuit)
        requestQuit();
}

void MainComponent::askUserToQuit()
{
    showDialog ("Quit", "Downloads are currently in progress. Would you like to cancel and exit?", " Continue | Exit ",
                [this] (int answer)
    {
        // Answer 1 is "Exit"; "Continue" or any other answer keeps the program running.
        if (answer != 1)
            return;
        // Nothing waits for the work queued behind the running jobs: the quit comes at once.
        productManager.cancelAll (false);
        productManager.quit();
    });
}
