#pragma once

#include <juce_core/juce_core.h>

namespace Kest
{
class JsonFile;
}

/** Applies "/serverBase" and "/caFile" of the application settings to the process-wide server
    values (`serverBase` and the trusted CA file). An environment variable set for either
    ($KEST_SERVER_BASE, $KEST_CA_FILE) wins over the setting. Only an "https://" server base is
    taken (certificates are always verified; a plain address would send the password in the
    clear): any other is logged and left alone. A relative CA path is read from the data folder.
    Called before the sign-in state is made, which keeps the server base it was made with. */
void applyServerSettings (const Kest::JsonFile& settings);

/** The account server's HTTPS origin (it serves the version histories), with no trailing "/":
    $KEST_ACCOUNT_SERVER_BASE, else "/accountServerBase" of the settings last applied, else the
    catalogue server's origin. Only "https://" addresses are taken, as for the server base. */
juce::String getAccountServerBase();

/** Scheme, host and port of an address ("https://host:8443/api" gives "https://host:8443"). */
juce::String getOrigin (const juce::String& address);

/** The host name of an origin such as "https://host:8443" ("host"). */
juce::String getHostName (const juce::String& origin);
