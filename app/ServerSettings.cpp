#include "app/ServerSettings.h"

#include "modules/core/Globals.h"
#include "modules/core/JsonFile.h"
#include "modules/core/Logging.h"

#include <cstdlib>

namespace
{
bool isSetInEnvironment (const char* name)
{
    const char* value = std::getenv (name);
    return value != nullptr && *value != 0;
}

bool isHttpsAddress (const juce::String& address)
{
    return address.startsWithIgnoreCase ("https://") && address.length() > 8
           && ! address.containsAnyOf (" \t\r\n") && ! address.substring (8).startsWith ("/");
}
} // namespace

void applyServerSettings (const Kest::JsonFile& settings)
{
    if (! isSetInEnvironment ("KEST_SERVER_BASE"))
    {
        const auto base = settings.get<juce::String> ("/serverBase", {}).trim().trimCharactersAtEnd ("/");
        if (isHttpsAddress (base))
            serverBase = base;
        else if (base.isNotEmpty())
            Kest::Logging::logMessage ("Ignoring the server base " + base.quoted() + " of the settings: only https:// addresses are used",
                                       Kest::LogLevel::warn);
    }

    if (! isSetInEnvironment ("KEST_CA_FILE"))
    {
        const auto path = settings.get<juce::String> ("/caFile", {}).trim();
        if (path.isNotEmpty())
        {
            const auto caFile = dataFolder.getChildFile (path);
            if (! caFile.existsAsFile())
                Kest::Logging::logMessage ("The CA file of the settings does not exist: " + caFile.getFullPathName(),
                                           Kest::LogLevel::warn);
            Kest::setTrustedCaFile (caFile);
        }
    }
}
