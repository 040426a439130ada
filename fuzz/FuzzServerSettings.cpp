// The server settings of the settings file as the start applies them: "/serverBase", "/caFile"
// and "/accountServerBase" (only https:// addresses taken, a relative CA file read from the data
// folder), then the account server's origin and host as the version history asks for them.
#include "fuzz/FuzzSupport.h"

#include "app/ServerSettings.h"
#include "modules/core/JsonFile.h"

namespace
{
juce::File file;
juce::String initialBase;

/** The origin of an address is where the address starts. */
void checkOrigin (const juce::String& address)
{
    const auto origin = getOrigin (address);
    if (! address.startsWith (origin))
        __builtin_trap();
    (void) getHostName (origin);
}
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    Kest::Fuzz::prepare();
    for (const auto* name : { "KEST_SERVER_BASE", "KEST_CA_FILE", "KEST_ACCOUNT_SERVER_BASE" })
        ::unsetenv (name);
    file = dataFolder.getChildFile ("settings.json");
    initialBase = serverBase;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    file.replaceWithData (data, size);
    const Kest::JsonFile settings (file);
    applyServerSettings (settings);

    // Whatever the file held, the program talks to https:// servers only.
    const auto account = getAccountServerBase();
    if (! serverBase.startsWithIgnoreCase ("https://") || ! account.startsWithIgnoreCase ("https://"))
        __builtin_trap();
    checkOrigin (serverBase);
    checkOrigin (account);
    for (const auto* key : { "/serverBase", "/accountServerBase", "/caFile" })
        checkOrigin (settings.get<juce::String> (key, {}));

    // The next input starts from the same server.
    serverBase = initialBase;
    Kest::setTrustedCaFile ({});
    Kest::Fuzz::endRun();
    return 0;
}
