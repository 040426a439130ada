/*
 * Turns the main window's product actions into ProductManager calls, asking the user first where
 * an action deletes, overwrites or stops work. Each per-id action checks hasProduct first and
 * returns quietly on an unknown id, except cancelDownload, which passes the id on. Dialogs are
 * shown on parent through MainComponent. Their callbacks capture the manager by reference and the
 * id by value, never the product reference. Folder changes pass through normaliseFolder, and a
 * refused folder is logged and shown as an error.
 */
#include "app/Controller.h"

#include "app/MainComponent.h"
#include "app/VersionHistory.h"
#include "modules/core/Logging.h"
#include "modules/core/SystemUtilities.h"
#include "modules/platform/WindowPaint.h"
#include "products/ProductManager.h"

namespace
{
// Passed with both the uninstall and the cancel confirmations, so the two share one key.
const char* const confirmKey = "/confirmDestructive";
// The first choice is answer 0 and the second is answer 1; the callbacks act only on 1.
const char* const stopOrGoOn = " Stop | I understand ";

juce::String quoted (const juce::String& name)
{
    return "\"" + name + "\"";
}

} // namespace

Controller::Controller (juce::Component& parentToUse, ProductManager& manager)
    : parent (parentToUse), productManager (manager)
{
}

void Controller::download (int id)
{
    if (! productManager.hasProduct (id))
        return;
    const auto& product = productManager.getProduct (id);
    auto& manager = productManager;

    // A non-main product in development gets a warning before an update, because the update may
    // overwrite its files.
    if (product.category != "main" && product.inDevelopment
        && product.installState == product::InstallState::UpdateAvailable)
    {
        askAboutDevelopmentBuild (product, "Update", "update", [&manager, id] { manager.download (id, false); });
        return;
    }

    if (product.category == "main" && product.installState == product::InstallState::NotInstalled)
    {
        const auto expansions = productManager.getExpansionsToInstall (id);
        // The user is asked only when at least one expansion would come along. Answer 1 ("Install
        // all") becomes download's second argument as true, and answer 0 as false.
        if (expansions.count >= 1)
        {
            MainComponent::showDialogFor (&parent, "Install All?",
                                          "Do you want to install all expansions for *{name}*?\n\n"
                                          "This would require an additoinal *{size}* of space for *{num}* expansions.",
                                          "Install required|Install all", [&manager, id] (int answer)
            {
                manager.resume();
                manager.download (id, answer == 1);
            },
                                          false,
                                          { { "name", product.name },
                                            { "size", formatSize (expansions.bytes, 1000, 1, true) },
                                            { "num", juce::String (expansions.count) } });
            return;
        }
    }

    // Reached in every other case, including a main product with no expansions to add.
    productManager.download (id, false);
}

void Controller::askAboutDevelopmentBuild (const product::Info& product, const juce::String& title,
                                           const juce::String& verb, std::function<void()> action)
{
    auto& manager = productManager;
    MainComponent::showDialogFor (&parent, title,
                                  quoted (product.name) + " is in development. Are you sure you want to " + verb
                                      + "? This may overwrite files you are working on.",
                                  stopOrGoOn, [&manager, action = std::move (action)] (int answer)
    {
        manager.resume();
        if (answer == 1)
            action();
    });
}

void Controller::deleteProduct (int id)
{
    if (! productManager.hasProduct (id))
        return;
    const auto& product = productManager.getProduct (id);
    auto& manager = productManager;
    const auto uninstall = [&manager, id] (int answer)
    {
        if (answer == 1)
            manager.deleteProduct (id);
    };

    // A product in development always gets the plain dialog. Any other product gets the
    // confirmation, which takes confirmKey.
    if (product.inDevelopment)
        MainComponent::showDialogFor (&parent, "Uninstall",
                                      "This product is under development. Are you sure you want to uninstall "
                                          + quoted (product.name) + "? This will delete files you are working on.",
                                      stopOrGoOn, uninstall);
    else
        MainComponent::showConfirmationFor (&parent, "Uninstall",
                                            "Are you sure you want to uninstall " + quoted (product.name) + "?",
                                            " Keep | Uninstall ", uninstall, confirmKey);
}

void Controller::deepVerify (int id)
{
    if (! productManager.hasProduct (id))
        return;
    const auto& product = productManager.getProduct (id);
    auto& manager = productManager;

    // Main products are verified without the development warning.
    if (product.category != "main" && product.inDevelopment)
    {
        askAboutDevelopmentBuild (product, "Verify", "verify", [&manager, id] { manager.verifyProduct (id, true, true); });
        return;
    }

    productManager.verifyProduct (id, true, true);
}

void Controller::cancelDownload (int id)
{
    if (! productManager.hasProduct (id))
    {
        productManager.cancelDownload (id, true); // logs the unknown id
        return;
    }
    const auto& product = productManager.getProduct (id);
    const bool downloading = product.queueState == product::QueueState::Queued
                             || product.queueState == product::QueueState::Downloading;
    // A product that is not queued or downloading, or that is queued for verification, is
    // cancelled at once without asking.
    if (! downloading || productManager.isQueuedForVerify (id))
    {
        productManager.cancelDownload (id, true);
        return;
    }

    // Paused while the question is open: every way it ends resumes the queue.
    auto& manager = productManager;
    manager.pause();
    MainComponent::showConfirmationFor (&parent, "Cancel", "Stop downloading " + quoted (product.name) + "?",
                                        " Continue | Stop ", [&manager, id] (int answer)
    {
        manager.resume();
        if (answer == 1)
            manager.cancelDownload (id, true);
    },
                                        confirmKey, {}, [&manager] { manager.resume(); });
}

void Controller::versionHistory (int id)
{
    if (! productManager.hasProduct (id))
        return;
    const auto& product = productManager.getProduct (id);

    // The window is brought up to date at once, without the menu that asked.
    Kest::Platform::repaintWindowNow (parent);
    // The family is lower-cased for the request and the version is passed as stored. The callback
    // holds a SafePointer, not the parent itself.
    historyRequest.start (juce::String::fromUTF8 (product.family.c_str()).toLowerCase(), juce::String::fromUTF8 (product.version.c_str()),
                          [safeParent = juce::Component::SafePointer<juce::Component> (&parent)] (juce::String markdown)
    {
        // The parent may have been deleted before the reply arrives; the SafePointer is then null
        // and nothing is shown.
        if (safeParent == nullptr)
            return;
        // An empty reply is shown as a connection error, not as an empty history.
        if (markdown.isEmpty())
        {
            MainComponent::showOwnedDialogFor (safeParent, makeConnectionErrorDialog());
            return;
        }
        auto& window = *safeParent->getTopLevelComponent();
        MainComponent::showOwnedDialogFor (safeParent, makeVersionHistoryDialog (markdown, versionHistoryStyle (*safeParent), window));
    });
}

void Controller::showError (const juce::String& text)
{
    MainComponent::showError (&parent, text);
}

//==============================================================================
bool Controller::normaliseFolder (juce::String& family, juce::String& path)
{
    // Keeps what comes before the first colon; for example, "Foo:bar" becomes "Foo". A family with
    // no colon is kept whole.
    family = family.upToFirstOccurrenceOf (":", false, false);
    // Where the separator is a backslash, backslashes become forward slashes, so the trimming and
    // the slash added below deal with one kind only.
    if (juce::File::getSeparatorChar() == '\\')
        path = path.replaceCharacter ('\\', '/');
    // Trailing slashes go, and exactly one is added back; for example, "/lib//" becomes "/lib" and
    // then "/lib/". A bare "/" trims to empty and is refused.
    path = path.trimCharactersAtEnd ("/");
    // A full path: "~" would be read as the home folder.
    const bool usable = path.isNotEmpty() && juce::File::isAbsolutePath (path) && ! path.startsWithChar ('~');
    // The slash is added even when the path is refused, so the caller's path and refuseFolder's
    // log both show the normalised form.
    path += "/";
    return usable;
}

void Controller::refuseFolder (const juce::String& family, const juce::String& path)
{
    Kest::Logging::logMessage ("Refused content folder " + path.quoted() + " for " + family, Kest::LogLevel::warn);
    showError ("Please set a valid library folder for " + family);
}

void Controller::moveContentFolder (juce::String& family, juce::String& path, const juce::File& madeFolder)
{
    if (! normaliseFolder (family, path))
    {
        refuseFolder (family, path);
        return;
    }
    productManager.moveContentFolder (family, juce::File (path), madeFolder);
}

void Controller::setContentFolder (juce::String& family, juce::String& path)
{
    if (! normaliseFolder (family, path))
    {
        refuseFolder (family, path);
        return;
    }

    // A folder that overlaps a folder already in use is refused before anything is stopped.
    if (const auto overlap = productManager.findOverlap (juce::File (path), family, ProductManager::FolderRole::library))
    {
        const auto cause = overlap->describe ("The folder " + juce::File (path).getFullPathName());
        Kest::Logging::logMessage ("Refused content folder " + path.quoted() + " for " + family + ": " + cause, Kest::LogLevel::warn);
        showError ("Failed to set content folder\n\n" + cause);
        return;
    }

    // Everything running is stopped before the folder is stored. If storing then fails, it stays
    // stopped and the error is shown.
    productManager.stopAll();
    if (const auto stored = productManager.setLibraryFolder (family, juce::File (path), true); stored.failed())
    {
        showError ("Failed to set content folder\n\n" + stored.getErrorMessage());
        return;
    }

    // Used for the log only: read and write access give "R" and "W", so a read-only folder logs
    // "R-".
    const auto rights = getAccessRights (path);
    Kest::Logging::logMessage ("Family: " + family + " @ " + path + " : " + ((rights & accessRead) != 0 ? "R" : "-")
                                   + ((rights & accessWrite) != 0 ? "W" : "-"),
                               Kest::LogLevel::info);
}
