#include "app/AutoUpdater.h"

#include "modules/Network/AsyncDownload.h"
#include "modules/core/Globals.h"
#include "modules/core/Logging.h"
#include "modules/core/SystemUtilities.h"
#include "modules/core/Version.h"
#include "modules/platform/Folders.h"
#include "modules/platform/LastingTempFolder.h"
#include "modules/platform/Process.h"
#include "modules/platform/TextInput.h"

#include <juce_events/juce_events.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <string>
#include <unistd.h>
#include <utility>

namespace
{
const char* const installerName = "Kest Zubit Setup.exe";
constexpr int checkTimeoutMs = 5000;

// The longest replies read: the update offer is a short JSON object, the installer a program.
constexpr juce::int64 maxOfferBytes = juce::int64 (1) << 20;
constexpr juce::int64 maxInstallerBytes = juce::int64 (1) << 30;

juce::String offeredInstallerText (const juce::var& reply, const char* key)
{
    if (auto* object = reply.getDynamicObject())
        if (const auto& value = object->getProperty (key); value.isString())
            return value.toString();
    return {};
}
} // namespace

//==============================================================================
/** Receives the installer as it arrives into a new file beside its place, made exclusively
    (never an existing file, never through a link) and runnable by its owner only; once the whole
    installer is in and passes its checks, that file is renamed over whatever had the name. The
    installer never lies in memory whole, and the disk is written on the transfer's thread. */
class AutoUpdater::InstallerFile final : public Kest::AsyncDownload::Body
{
public:
    enum class State
    {
        receiving,
        notDownloaded, // the transfer failed, or brought nothing
        refused,       // a Windows program
        writeFailed,
        inPlace
    };

    explicit InstallerFile (juce::File targetFile) : target (std::move (targetFile)) {}
    ~InstallerFile() override { discard(); }

    bool write (const void* data, size_t size) override
    {
        if (descriptor < 0 && ! makeFile())
            return failWrite();
        for (size_t i = 0; i < size && received + (juce::int64) i < (juce::int64) sizeof (head); ++i)
            head[received + (juce::int64) i] = static_cast<const char*> (data)[i];
        received += (juce::int64) size;

        for (auto* bytes = static_cast<const char*> (data); size > 0;)
        {
            const auto written = ::write (descriptor, bytes, size);
            if (written < 0 && errno == EINTR)
                continue;
            if (written <= 0)
                return failWrite();
            bytes += written;
            size -= (size_t) written;
        }
        return true;
    }

    void end (bool complete) override
    {
        if (state == State::writeFailed)
        {
            discard();
            return;
        }
        if (! complete || received == 0)
        {
            state = State::notDownloaded;
            discard();
            return;
        }
        if (head[0] == 'M' && head[1] == 'Z')
        {
            Kest::Logging::logMessage ("Update refused: the installer is a Windows program", Kest::LogLevel::error);
            state = State::refused;
            discard();
            return;
        }

        const bool closed = ::close (std::exchange (descriptor, -1)) == 0;
        if (! closed || ::rename (temporary.c_str(), target.getFullPathName().toRawUTF8()) != 0)
        {
            failWrite();
            discard();
            return;
        }
        temporary.clear();
        state = State::inPlace;
    }

    /** How the transfer ended; read once it has. */
    State getState() const noexcept { return state; }

    const juce::File target;

private:
    bool makeFile()
    {
        auto pattern = target.getSiblingFile (".installer-XXXXXX").getFullPathName().toStdString();
        descriptor = ::mkostemp (pattern.data(), O_CLOEXEC);
        if (descriptor < 0)
            return false;
        temporary = pattern;
        return ::fchmod (descriptor, 0700) == 0;
    }

    bool failWrite()
    {
        if (state != State::writeFailed)
            Kest::Logging::logMessage ("Write failed: " + juce::String (installerName), Kest::LogLevel::error);
        state = State::writeFailed;
        return false;
    }

    /** Closes and removes the new file, unless it was put in place. */
    void discard()
    {
        if (descriptor >= 0)
            ::close (std::exchange (descriptor, -1));
        if (! temporary.empty())
            ::unlink (temporary.c_str());
        temporary.clear();
    }

    State state = State::receiving;
    int descriptor = -1;
    std::string temporary; // the new file's path until it is in place
    juce::int64 received = 0;
    char head[2] {};       // the first bytes, which tell a Windows program
};

//==============================================================================
AutoUpdater::AutoUpdater() : requestQuit (quitApplication) {}

AutoUpdater::~AutoUpdater()
{
    current.reset();
}

void AutoUpdater::attachTo (ProductManager& productManager, std::function<void()> quit)
{
    productManager.createSelfUpdater = [quit = std::move (quit)]
    {
        auto updater = std::make_unique<AutoUpdater>();
        updater->requestQuit = quit;
        return updater;
    };
}

void AutoUpdater::quitApplication()
{
    juce::JUCEApplicationBase::quit();
}

juce::File AutoUpdater::getInstallerFile()
{
    juce::String whyNot;
    return getInstallerFile (whyNot);
}

juce::File AutoUpdater::getInstallerFile (juce::String& whyNot)
{
    // The user's own lasting temporary folder: it stays when the program ends, which happens
    // while the installer runs. The private folder of the run would go with the program, under
    // an installer that reads its own file again.
    const auto folder = Kest::Platform::lastingUserTempFolder (whyNot);
    if (whyNot.isNotEmpty())
    {
        whyNot = "the installer cannot be kept in " + Kest::Platform::dataFolder().getChildFile ("tmp").getFullPathName().quoted()
               + ": " + whyNot;
        return {};
    }
    return folder.getChildFile (installerName);
}

bool AutoUpdater::takeInstallerFile (juce::File& file)
{
    failureCause.clear();
    file = getInstallerFile (failureCause);
    if (failureCause.isEmpty())
        return true;
    // Nothing is fetched: the program goes on, and the update is offered again.
    Kest::Logging::logMessage ("Update failed: " + failureCause, Kest::LogLevel::error);
    return false;
}

juce::URL AutoUpdater::getCheckUrl()
{
    return juce::URL (serverBase + "/update/" + Kest::programVersion + "/")
        .withParameter ("os", installerPlatform)
        .withParameter ("os-version", getOSVersionString())
        .withParameter ("arch", isRunningOnArm64() ? "arm" : "x64");
}

juce::URL AutoUpdater::parseReply (const juce::String& reply, std::function<void (juce::String)> versionCallback)
{
    const auto parsed = Kest::Platform::parseJson (reply);
    if (! parsed.isObject())
        return {};

    const auto version = offeredInstallerText (parsed, "version");
    const auto address = offeredInstallerText (parsed, installerKey);

    // Only an https:// installer is ever fetched: an offer of any other address is refused here,
    // before it is announced, rather than failing once the user has been told of it.
    if (address.isNotEmpty() && ! address.startsWithIgnoreCase ("https://"))
    {
        Kest::Logging::logMessage ("Update refused: the installer address is not https", Kest::LogLevel::error);
        return {};
    }

    if (version.isNotEmpty() && address.isNotEmpty() && versionCallback)
        versionCallback (version);

    // Taken as it stands: the address is the server's, not re-encoded by parsing it here.
    return address.isEmpty() ? juce::URL() : juce::URL::createWithoutParsing (address);
}

bool AutoUpdater::runInstaller (const juce::File& file, const std::function<void()>& quit)
{
    // Started directly: the arguments reach the installer as they are. The start succeeds only
    // once the installer itself runs; it runs in a session of its own and outlives this
    // program, which quits only then.
    Kest::Platform::ChildProcess process;
    Kest::Platform::ChildProcess::Options options;
    options.newSession = true;
    options.discardOutput = true;
    if (! process.start (juce::StringArray { file.getFullPathName(), "/VERYSILENT" }, options))
    {
        Kest::Logging::logMessage ("Update start failed: " + juce::String (installerName) + " ("
                                       + juce::String (std::strerror (process.getStartError())) + ")",
                                   Kest::LogLevel::error);
        return false;
    }
    process.detach();

    if (quit)
        quit();
    return true;
}

//==============================================================================
bool AutoUpdater::checkForUpdates()
{
    installerUrl = {};

    juce::MemoryBlock body;
    if (! Kest::AsyncDownload::fetchNow (getCheckUrl(), body, false, 0, maxOfferBytes))
        return false;

    installerUrl = parseReply (Kest::Platform::textFromUtf8 (body), nullptr);
    return ! installerUrl.isEmpty();
}

AutoUpdater::Outcome AutoUpdater::install (const InstallerFile& installer) const
{
    switch (installer.getState())
    {
        case InstallerFile::State::inPlace:
            return runInstaller (installer.target, requestQuit) ? Outcome::started : Outcome::startFailed;
        case InstallerFile::State::refused:
        case InstallerFile::State::writeFailed:
            return Outcome::startFailed;
        case InstallerFile::State::receiving:
        case InstallerFile::State::notDownloaded:
            break;
    }
    Kest::Logging::logMessage ("Update download failed", Kest::LogLevel::error);
    return Outcome::downloadFailed;
}

AutoUpdater::Outcome AutoUpdater::updateNow()
{
    juce::File file;
    if (! takeInstallerFile (file))
        return Outcome::startFailed;

    // An empty address is no https:// address: nothing is fetched.
    InstallerFile installer (file);
    Kest::AsyncDownload::fetchNow (installerUrl, installer, false, 0, maxInstallerBytes);
    return install (installer);
}

//==============================================================================
void AutoUpdater::startTransfer (const juce::URL& url, int timeoutMs, juce::int64 maxBytes,
                                 std::function<void (juce::MemoryBlock, bool)> done)
{
    ++transfersStarted;
    auto previous = std::move (current);
    current = std::make_unique<Kest::AsyncDownload> (
        url, [done = std::move (done)] (Kest::AsyncDownload*, juce::MemoryBlock bytes, bool ok) { done (std::move (bytes), ok); },
        timeoutMs, maxBytes);
    previous.reset();
}

void AutoUpdater::checkForUpdatesAsync (std::function<void (juce::String)> callback)
{
    startTransfer (getCheckUrl(), checkTimeoutMs, maxOfferBytes, [this, callback] (juce::MemoryBlock bytes, bool ok)
    {
        juce::String offered;
        if (ok)
            installerUrl = parseReply (Kest::Platform::textFromUtf8 (bytes), [&offered] (juce::String version) { offered = version; });
        else
            Kest::Logging::logMessage ("Update check failed", Kest::LogLevel::warn);

        if (callback)
            callback (offered);
    });
}

void AutoUpdater::updateNowAsync (std::function<void (Outcome)> callback)
{
    // The installer is written, checked and put in place on the transfer's thread; only its start
    // comes back to the message thread.
    juce::File file;
    const auto started = ++transfersStarted;
    if (! takeInstallerFile (file))
    {
        // Answered as a transfer's end is, never from within the call: the transfer under way
        // ends, and the answer is dropped when the updater has gone or started another since.
        current.reset();
        juce::MessageManager::callAsync ([updater = juce::WeakReference<AutoUpdater> (this), started, callback]
        {
            if (updater != nullptr && updater->transfersStarted == started && callback)
                callback (Outcome::startFailed);
        });
        return;
    }

    auto installer = std::make_shared<InstallerFile> (file);
    auto previous = std::move (current);
    current = std::make_unique<Kest::AsyncDownload> (
        installerUrl, installer,
        [this, callback, installer] (Kest::AsyncDownload*, juce::MemoryBlock, bool)
        {
            const auto outcome = install (*installer);
            if (callback)
                callback (outcome);
        },
        0, maxInstallerBytes);
    previous.reset();
}
