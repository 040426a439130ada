#pragma once

#include "products/ProductManager.h"
#include "products/SelfUpdateFailure.h"

#include <functional>
#include <memory>

namespace Kest
{
class AsyncDownload;
}

/** The program's self-update: asks the catalogue server whether a newer program is offered and
    runs its installer. The asynchronous pair serves the main component on the message thread;
    the blocking pair serves the download pool's update check. Only HTTPS with certificate
    verification is used, and only a complete answer with status 200 and a body counts; on any
    failure nothing is started and the program goes on. */
class AutoUpdater : public ProductManager::SelfUpdater,
                    public SelfUpdateFailure
{
public:
    /** Does no network work; the installer address starts empty. */
    AutoUpdater();
    /** Ends a transfer still running; its callback never runs. */
    ~AutoUpdater() override;

    //==============================================================================
    // Message thread. One transfer at a time: starting one ends the previous one, whose callback
    // then never runs.

    /** Asks for an update (connection time-out 5 s). The callback gets the offered version when
        the reply offers both a version and an installer, else an empty text; exactly once per
        check that completes. A reply that arrived keeps its installer address (empty when it
        offers none); a failed request leaves the last one. */
    void checkForUpdatesAsync (std::function<void (juce::String)> callback);

    /** Fetches and starts the installer of the last reply (see updateNow). The callback gets
        `started` once the installer runs and the quit has been asked for, else what failed. */
    void updateNowAsync (std::function<void (Outcome)> callback);

    //==============================================================================
    // Any thread.

    /** GET "/update/<version>/" with "os", "os-version" and "arch". True when the reply offers an
        installer address for this system (see installerKey); the reply's version is not compared
        (the server decides). On a worker, ends early (false) when the worker is asked to stop. */
    bool checkForUpdates() override;

    /** Fetches the offered installer into its file (see getInstallerFile) as it arrives, and
        hands it to runInstaller once it is in place. Unless it started, nothing is started or
        asked: `downloadFailed` when the installer could not be had (also when the worker was
        asked to stop), `startFailed` when it could not be written, was refused or could not be
        started. */
    Outcome updateNow() override;

    /** Makes the manager's update check of each download batch use a fresh AutoUpdater, which
        asks to quit through `quit` (called on the download pool's thread) once its installer runs. */
    static void attachTo (ProductManager& productManager, std::function<void()> quit = quitApplication);

    juce::String getInstallerUrl() const { return installerUrl.toString (true); }

    /** How the application is asked to quit; the framework's quit request unless replaced. */
    std::function<void()> requestQuit;

    //==============================================================================
    /** The system whose installer is asked for, and the reply's key of its address. */
    static constexpr const char* installerPlatform = "linux";
    static constexpr const char* installerKey = "url_linux";

    /** The update check's request: serverBase + "/update/" + the program version + "/" with
        "os" (installerPlatform), "os-version" and "arch" ("arm" or "x64"), in that order. */
    static juce::URL getCheckUrl();

    /** The installer address of an update-check reply; empty unless the reply is a JSON object.
        The version callback, when set, gets the offered version when both the version and the
        address are not empty. Values that are not texts count as empty. An address that is not
        https:// is refused (logged; empty, and no version called back). */
    static juce::URL parseReply (const juce::String& reply, std::function<void (juce::String)> versionCallback);

    /** Starts the installer that is in place (see getInstallerFile) with "/VERYSILENT" directly
        (no shell), in a session of its own with its output discarded; and, once it runs, calls
        `quit`. False, with no quit, when the start failed. */
    static bool runInstaller (const juce::File& installer, const std::function<void()>& quit = quitApplication);

    /** The file the installer is written to: "Kest Zubit Setup.exe" in the user's own lasting
        temporary folder (Kest::Platform::lastingUserTempFolder), which outlives the program. The
        installer streams into a new file beside it, runnable by its owner only, which is renamed
        into place once the whole installer is in and is neither empty nor a Windows program.
        When that folder cannot be had, an empty file, and `whyNot` says so in words for the user
        (naming the folder and what is in the way): the update then fails without fetching
        anything, and the program goes on. */
    static juce::File getInstallerFile (juce::String& whyNot);
    /** The same, without the reason. */
    static juce::File getInstallerFile();

    /** What kept the last update from starting when the installer had nowhere to wait (see
        getInstallerFile); empty otherwise. */
    juce::String getFailureCause() const override { return failureCause; }

    /** The framework's quit request. */
    static void quitApplication();

private:
    class InstallerFile;

    /** The installer's file, into `file`; false, with the failure's cause kept and logged, when
        its folder cannot be had. */
    bool takeInstallerFile (juce::File& file);

    /** Hands an installer that was put in place to runInstaller; what failed when it did not start. */
    Outcome install (const InstallerFile& installer) const;

    /** Starts a transfer that replaces the current one, which is deleted once the new one runs. */
    void startTransfer (const juce::URL& url, int timeoutMs, juce::int64 maxBytes, std::function<void (juce::MemoryBlock, bool)> done);

    std::unique_ptr<Kest::AsyncDownload> current;
    // Counts the transfers started: an answer posted for an earlier one is dropped, as the
    // callback of a transfer that a newer one replaced never runs.
    int transfersStarted = 0;
    juce::URL installerUrl;
    juce::String failureCause;

    JUCE_DECLARE_WEAK_REFERENCEABLE (AutoUpdater)
};
