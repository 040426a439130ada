#pragma once

// A host for views built without the application around them: it does nothing that a view asks
// but write it down, and keeps the questions so that a test can answer them.

#include "views/ViewHost.h"

#include <functional>
#include <memory>
#include <vector>

namespace Kest::Test
{
class RecordingViewHost : public ViewHost
{
public:
    /** A question as the view asked it. */
    struct Question
    {
        juce::String title, text, buttons, settingsKey;
        Values values;
        std::function<void (int)> callback;
        std::function<void()> onDropped;
    };

    /** A dialog the view handed over. */
    struct OwnedDialog
    {
        std::unique_ptr<Kest::ModalDialog> dialog;
        std::function<void (int)> callback;
    };

    /** Every request in order, one line each: "download 12", "setContentFolder MORVA /x/",
        "showError <text>", "showConfirmation Cancel", "selectSection -2", ... */
    juce::StringArray calls;
    std::vector<Question> questions;
    std::vector<OwnedDialog> ownedDialogs;

    /** As the user's switch off: a confirmation that names a settings key is answered with its
        last button from the message loop, as the shell does, and kept nowhere. */
    bool answerSwitchedOffConfirmations = false;

    void download (int id) override { calls.add ("download " + juce::String (id)); }
    void deleteProduct (int id) override { calls.add ("deleteProduct " + juce::String (id)); }
    void deepVerify (int id) override { calls.add ("deepVerify " + juce::String (id)); }
    void cancelDownload (int id) override { calls.add ("cancelDownload " + juce::String (id)); }
    void versionHistory (int id) override { calls.add ("versionHistory " + juce::String (id)); }

    void moveContentFolder (juce::String& family, juce::String& path, const juce::File& madeFolder) override
    {
        calls.add ("moveContentFolder " + family + " " + path);
        madeFolders.add (madeFolder);
    }

    /** The folder made for each move asked for, in order (an empty file when none was). */
    juce::Array<juce::File> madeFolders;

    void setContentFolder (juce::String& family, juce::String& path) override
    {
        calls.add ("setContentFolder " + family + " " + path);
    }

    void showDialog (const juce::String& title, const juce::String& text, const juce::String& buttons,
                     std::function<void (int)> callback, bool autoAnswer, const Values& values,
                     std::function<void()> onDropped) override
    {
        calls.add ("showDialog " + title);
        if (autoAnswer)
            answerAtOnce (buttons, std::move (callback));
        else
            questions.push_back ({ title, text, buttons, {}, values, std::move (callback), std::move (onDropped) });
    }

    void showConfirmation (const juce::String& title, const juce::String& text, const juce::String& buttons,
                           std::function<void (int)> callback, const char* settingsKey, const Values& values,
                           std::function<void()> onDropped) override
    {
        calls.add ("showConfirmation " + title);
        if (answerSwitchedOffConfirmations && settingsKey != nullptr && *settingsKey != 0)
            answerAtOnce (buttons, std::move (callback));
        else
            questions.push_back ({ title, text, buttons, settingsKey != nullptr ? settingsKey : "", values,
                                   std::move (callback), std::move (onDropped) });
    }

    void showError (const juce::String& text) override { calls.add ("showError " + text); }

    void showOwnedDialog (std::unique_ptr<Kest::ModalDialog> dialog, std::function<void (int)> callback) override
    {
        calls.add ("showOwnedDialog " + (dialog != nullptr ? dialog->title : juce::String()));
        ownedDialogs.push_back ({ std::move (dialog), std::move (callback) });
    }

    void selectSection (int section) override { calls.add ("selectSection " + juce::String (section)); }

    /** A question answered without being shown: its last button, from the message loop, as the
        shell answers it. */
    static void answerAtOnce (const juce::String& buttons, std::function<void (int)> callback)
    {
        const auto last = juce::StringArray::fromTokens (buttons, "|", "").size() - 1;
        juce::MessageManager::callAsync ([callback = std::move (callback), last]
        {
            if (callback)
                callback (last);
        });
    }

    /** Answers the last question with the button's index, as the user would; false when none is
        open. */
    bool answer (int index)
    {
        if (questions.empty())
            return false;
        auto callback = std::move (questions.back().callback);
        questions.pop_back();
        if (callback)
            callback (index);
        return true;
    }

    /** Ends the last question unanswered. */
    bool drop()
    {
        if (questions.empty())
            return false;
        auto onDropped = std::move (questions.back().onDropped);
        questions.pop_back();
        if (onDropped)
            onDropped();
        return true;
    }
};
} // namespace Kest::Test
