// Cookies: a Set-Cookie header value as the server sends it, and the cookie file as it is read
// back at the next start.
#include "fuzz/FuzzSupport.h"

#include "modules/Network/ServerLogin.h"

namespace
{
struct Login : Kest::ServerLogin
{
    using ServerLogin::ServerLogin;
    using ServerLogin::loadCredentials;
    using ServerLogin::storeCookies;
};

Login* login = nullptr;
juce::File folder;
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    Kest::Fuzz::prepare();
    folder = dataFolder.getChildFile ("login");
    folder.createDirectory();
    folder.getChildFile ("credentials_zubit.json").replaceWithText (R"({ "username": "fuzz" })");
    login = new Login (folder, "zubit", serverBase);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const auto text = Kest::Fuzz::text (data, size);
    (void) Kest::ServerLogin::splitSetCookie (text);
    login->storeCookies (text);
    (void) login->getCookieHeader();

    folder.getChildFile ("cookies_zubit.json").replaceWithData (data, size);
    login->loadCredentials();
    const auto header = login->getCookieHeader();
    // Whatever the file held, the header stays one line.
    if (header.containsAnyOf ("\r\n"))
        __builtin_trap();
    Kest::Fuzz::endRun();
    return 0;
}
