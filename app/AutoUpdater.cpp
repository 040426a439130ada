#include "app/AutoUpdater.h"

#include "modules/Network/AsyncDownload.h"
#include "modules/core/Globals.h"
#include "modules/core/Logging.h"
#include "modules/core/SystemUtilities.h"
#include "modules/core/Version.h"
#include "modules/platform/Folders.h"
#include "modules/platform/Process.h"
#include "modules/platform/TextInput.h"

#include <juce_events/juce_events.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
const char* const installerName = "Kest Zubit Setup.exe";
constexpr int checkTimeoutMs = 5000;

// The longest replies read: the update offer is a short JSON object, the installer a program.
constexpr juce::int64 maxOfferBytes = juce::int64 (1) << 20;
constexpr juce::int64 maxInstallerBytes = juce::int64 (1) << 30;

/** Puts the installer in place: the bytes go into a new file made exclusively beside it (never
    an existing file, never through a link), runnable by its owner only, which is then renamed
    over whatever had the name. */
bool writeInstaller (const juce::File& target, const juce::MemoryBlock& body)
{
    auto pattern = target.getSiblingFile (".installer-XXXXXX").getFullPathName().toStdString();
    const int fd = ::mkostemp (pattern.data(), O_CLOEXEC);
    if (fd < 0)
        return false;

    bool ok = ::fchmod (fd, 0700) == 0;
    auto* bytes = static_cast<const char*> (body.getData());
    for (size_t left = body.getSize(); ok && left > 0;)
    {
        const auto written = ::write (fd, bytes, left);
        if (written < 0 && errno == EINTR)
            continue;
        ok = written > 0;
        if (ok)
        {
            bytes += written;
            left -= (size_t) written;
        }
    }
    ok = ::close (fd) == 0 && ok;
    ok = ok && ::rename (pattern.c_str(), target.getFullPathName().toRawUTF8()) == 0;
    if (! ok)
        ::unlink (pattern.c_str());
    return ok;
}

/** Whether the bytes are a Windows program (an "MZ" executable): such an installer never runs here. */
bool isWindowsProgram (const juce::MemoryBlock& bytes)
{
    return bytes.getSize() >= 2 && bytes[0] == 'M' && bytes[1] == 'Z';
}

juce::String offeredInstallerText (const juce::var& reply, const char* key)
{
    if (auto* object = reply.getDynamicObject())
        if (const auto& value = object->getProperty (key); value.isString())
            return value.toString();
    return {};
}
} // namespace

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
    // The user's own temporary folder: it stays when the program ends, which happens while
    // the installer runs.
    return Kest::Platform::userTempFolder().getChildFile (installerName);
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
    if (version.isNotEmpty() && address.isNotEmpty() && versionCallback)
        versionCallback (version);

    // Taken as it stands: the address is the server's, not re-encoded by parsing it here.
    return address.isEmpty() ? juce::URL() : juce::URL::createWithoutParsing (address);
}

bool AutoUpdater::runInstaller (const juce::MemoryBlock& installer, const std::function<void()>& quit)
{
    if (installer.isEmpty())
    {
        Kest::Logging::logMessage ("Update refused: the installer is empty", Kest::LogLevel::error);
        return false;
    }

    if (isWindowsProgram (installer))
    {
        Kest::Logging::logMessage ("Update refused: the installer is a Windows program", Kest::LogLevel::error);
        return false;
    }

    const auto file = getInstallerFile();
    if (! writeInstaller (file, installer))
    {
        Kest::Logging::logMessage ("Write failed: " + juce::String (installerName), Kest::LogLevel::error);
        return false;
    }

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

AutoUpdater::Outcome AutoUpdater::install (bool downloaded, const juce::MemoryBlock& installer) const
{
    if (! downloaded || installer.isEmpty())
    {
        Kest::Logging::logMessage ("Update download failed", Kest::LogLevel::error);
        return Outcome::downloadFailed;
    }
    return runInstaller (installer, requestQuit) ? Outcome::started : Outcome::startFailed;
}

AutoUpdater::Outcome AutoUpdater::updateNow()
{
    juce::MemoryBlock body;
    const bool downloaded = ! installerUrl.isEmpty() && Kest::AsyncDownload::fetchNow (installerUrl, body, false, 0, maxInstallerBytes);
    return install (downloaded, body);
}

//==============================================================================
void AutoUpdater::startTransfer (const juce::URL& url, int timeoutMs, juce::int64 maxBytes,
                                 std::function<void (juce::MemoryBlock, bool)> done)
{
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
    startTransfer (installerUrl, 0, maxInstallerBytes, [this, callback] (juce::MemoryBlock bytes, bool ok)
    {
        const auto outcome = install (ok, bytes);
        if (callback)
            callback (outcome);
    });
}
