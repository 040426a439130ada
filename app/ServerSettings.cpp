/*
 * Resolves the server addresses the program uses from environment variables and the application
 * settings, keeping only https addresses. applyServerSettings writes the process-wide server base
 * and CA file unless the matching environment variable is set. It also caches the account server
 * setting in a function-local static that getAccountServerBase reads later. getOrigin and
 * getHostName cut such addresses into their parts.
 */
#include "app/ServerSettings.h"

#include "modules/core/Globals.h"
#include "modules/core/JsonFile.h"
#include "modules/core/Logging.h"

#include <cstdlib>

namespace
{
bool isSetInEnvironment (const char* name)
{
    // A variable that is present but empty counts as unset, so the setting applies.
    const char* value = std::getenv (name);
    return value != nullptr && *value != 0;
}

bool isHttpsAddress (const juce::String& address)
{
    return address.startsWithIgnoreCase ("https://") && address.length() > 8
           && ! address.containsAnyOf (" \t\r\n") && ! address.substring (8).startsWith ("/");
}

/** "/accountServerBase" of the settings last applied; empty when none. */
juce::String& accountServerSetting()
{
    static juce::String base;
    return base;
}

juce::String trimmedAddress (const juce::String& address)
{
    return address.trim().trimCharactersAtEnd ("/");
}
} // namespace

void applyServerSettings (const Kest::JsonFile& settings)
{
    if (! isSetInEnvironment ("KEST_SERVER_BASE"))
    {
        // An empty setting leaves serverBase as it was, without a warning.
        const auto base = trimmedAddress (settings.get<juce::String> ("/serverBase", {}));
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
            // getChildFile resolves a relative path against the data folder and keeps an absolute
            // path as it is.
            const auto caFile = dataFolder.getChildFile (path);
            if (! caFile.existsAsFile())
                Kest::Logging::logMessage ("The CA file of the settings does not exist: " + caFile.getFullPathName(),
                                           Kest::LogLevel::warn);
            // A missing file is still passed on after the warning.
            Kest::setTrustedCaFile (caFile);
        }
    }

    const auto accountBase = trimmedAddress (settings.get<juce::String> ("/accountServerBase", {}));
    // Each call replaces the cached value, clearing it when the new setting is missing or not
    // https.
    accountServerSetting() = isHttpsAddress (accountBase) ? accountBase : juce::String();
    if (accountBase.isNotEmpty() && accountServerSetting().isEmpty())
        Kest::Logging::logMessage ("Ignoring the account server " + accountBase.quoted() + " of the settings: only https:// addresses are used",
                                   Kest::LogLevel::warn);
}

juce::String getAccountServerBase()
{
    if (const char* value = std::getenv ("KEST_ACCOUNT_SERVER_BASE"); value != nullptr && *value != 0)
        if (const auto base = trimmedAddress (juce::String::fromUTF8 (value)); isHttpsAddress (base))
            return base;
    if (accountServerSetting().isNotEmpty())
        return accountServerSetting();
    // With neither the variable nor the setting, the account server is the catalogue server's
    // origin.
    return getOrigin (serverBase);
}

juce::String getOrigin (const juce::String& address)
{
    const auto scheme = address.upToFirstOccurrenceOf ("://", true, false);
    // Without "://" the whole string comes back from upToFirstOccurrenceOf, so an address with no
    // scheme is returned unchanged.
    if (scheme.length() == address.length())
        return address;
    return scheme + address.substring (scheme.length()).upToFirstOccurrenceOf ("/", false, false);
}

juce::String getHostName (const juce::String& origin)
{
    auto host = origin.fromFirstOccurrenceOf ("://", false, false).upToFirstOccurrenceOf ("/", false, false);
    if (host.startsWith ("["))
        return host.upToFirstOccurrenceOf ("]", true, false);
    return host.upToFirstOccurrenceOf (":", false, false);
}
