#include "app/AutoUpdater.h"
#include "app/CompleteReply.h"
#include "modules/platform/TextInput.h"

#include "modules/core/Globals.h"
#include "modules/core/Logging.h"
#include "modules/core/SystemUtilities.h"
#include "modules/core/Version.h"
#include "modules/platform/Folders.h"
#include "modules/platform/Process.h"

#include <juce_events/juce_events.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
const char* const installerName = "Kest Zubit Setup.exe";

// The longest replies read: the update offer is a short JSON object, the installer a program.
constexpr juce::int64 maxOfferBytes = juce::int64 (1) << 20;
constexpr juce::int64 maxInstallerBytes = juce::int64 (1) << 30;

/** Puts the installer in place: the bytes go into a new file made exclusively beside it (never
    an existing file, never through a link), which is then renamed over whatever had the name. */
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
} // namespace

AutoUpdater::AutoUpdater() : requestQuit ([] { juce::JUCEApplicationBase::quit(); }) {}

AutoUpdater::~AutoUpdater() = default;

void AutoUpdater::attachTo (ProductManager& productManager)
{
    productManager.createSelfUpdater = [] { return std::make_unique<AutoUpdater>(); };
}

juce::File AutoUpdater::getInstallerFile()
{
    // The user's own temporary folder: it stays when the program ends, which happens while
    // the installer runs.
    return Kest::Platform::userTempFolder().getChildFile (installerName);
}

bool AutoUpdater::checkForUpdates()
{
    installerUrl = {};

    const auto url = juce::URL (serverBase + "/update/" + Kest::programVersion + "/")
                         .withParameter ("os", "win")
                         .withParameter ("os-version", getOSVersionString())
                         .withParameter ("arch", isRunningOnArm64() ? "arm" : "x64");

    const auto body = fetchCompleteReply (url, false, maxOfferBytes);
    if (! body.has_value())
        return false;

    const auto reply = Kest::Platform::parseJson (Kest::Platform::textFromUtf8 (*body));
    if (auto* object = reply.getDynamicObject())
        if (const auto& value = object->getProperty ("url_win"); value.isString())
            installerUrl = value.toString();

    return installerUrl.isNotEmpty();
}

bool AutoUpdater::updateNow()
{
    if (installerUrl.isEmpty())
        return false;

    const auto body = fetchCompleteReply (juce::URL::createWithoutParsing (installerUrl), false, maxInstallerBytes);
    if (! body.has_value())
    {
        Kest::Logging::logMessage ("Update download failed", Kest::LogLevel::error);
        return false;
    }

    const auto installer = getInstallerFile();
    if (! writeInstaller (installer, *body))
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
    if (! process.start (juce::StringArray { installer.getFullPathName(), "/VERYSILENT" }, options))
    {
        Kest::Logging::logMessage ("Update start failed: " + juce::String (installerName) + " ("
                                       + juce::String (std::strerror (process.getStartError())) + ")",
                                   Kest::LogLevel::error);
        return false;
    }
    process.detach();

    if (requestQuit)
        requestQuit();
    return true;
}
