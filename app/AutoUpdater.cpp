#include "app/AutoUpdater.h"

#include "modules/Network/CurlInputStream.h"
#include "modules/core/Globals.h"
#include "modules/core/Logging.h"
#include "modules/core/SystemUtilities.h"
#include "modules/core/Version.h"
#include "modules/platform/Folders.h"

#include <juce_events/juce_events.h>

#include <optional>

namespace
{
const char* const installerName = "Kest Zubit Setup.exe";

/** The whole body of a GET, or nothing unless it arrived complete with status 200. */
std::optional<juce::MemoryBlock> fetch (const juce::URL& url)
{
    if (! url.toString (false).startsWithIgnoreCase ("https://"))
        return std::nullopt;

    Kest::CurlInputStream stream (url, false);
    if (! stream.connect (nullptr) || stream.getStatusCode() != 200)
        return std::nullopt;

    juce::MemoryBlock body;
    stream.readIntoMemoryBlock (body);
    if (! stream.isComplete() || body.isEmpty())
        return std::nullopt;
    return body;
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
    return Kest::Platform::privateTempFolder().getChildFile (installerName);
}

bool AutoUpdater::checkForUpdates()
{
    installerUrl = {};

    const auto url = juce::URL (serverBase + "/update/" + Kest::programVersion + "/")
                         .withParameter ("os", "win")
                         .withParameter ("os-version", getOSVersionString())
                         .withParameter ("arch", isRunningOnArm64() ? "arm" : "x64");

    const auto body = fetch (url);
    if (! body.has_value())
        return false;

    const auto reply = juce::JSON::parse (body->toString());
    if (auto* object = reply.getDynamicObject())
        if (const auto& value = object->getProperty ("url_win"); value.isString())
            installerUrl = value.toString();

    return installerUrl.isNotEmpty();
}

void AutoUpdater::updateNow()
{
    if (installerUrl.isEmpty())
        return;

    const auto body = fetch (juce::URL::createWithoutParsing (installerUrl));
    if (! body.has_value())
    {
        Kest::Logging::logMessage ("Update download failed", Kest::LogLevel::error);
        return;
    }

    const auto installer = getInstallerFile();
    if (! installer.replaceWithData (body->getData(), body->getSize()) || ! installer.setExecutePermission (true))
    {
        Kest::Logging::logMessage ("Write failed: " + juce::String (installerName), Kest::LogLevel::error);
        return;
    }

    // Started directly: the arguments reach the installer as they are. The installer outlives
    // this program, which quits right away.
    juce::ChildProcess process;
    if (! process.start (juce::StringArray { installer.getFullPathName(), "/VERYSILENT" }, 0))
    {
        Kest::Logging::logMessage ("Update start failed: " + juce::String (installerName), Kest::LogLevel::error);
        return;
    }

    if (requestQuit)
        requestQuit();
}
