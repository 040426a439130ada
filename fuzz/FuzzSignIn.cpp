// The sign-in reply: a "success" reply writes its members (the user record, the account picture
// in base64) into the data folder and the user record is read back; the account button then
// loads the picture as it does after every sign-in.
#include "fuzz/FuzzSupport.h"

#include "app/Avatar.h"
#include "modules/Network/ServerLogin.h"

namespace
{
struct Login : Kest::ServerLogin
{
    using ServerLogin::ServerLogin;
    using ServerLogin::handleReply;
    using ServerLogin::loadCredentials;
};

Login* login = nullptr;
GUI_Avatar* avatar = nullptr;
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    Kest::Fuzz::prepare();
    login = new Login (dataFolder, "zubit", serverBase);
    avatar = new GUI_Avatar();
    avatar->loadAvatar();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    login->handleReply (Kest::Fuzz::juceText (data, size));
    avatar->loadAvatar();

    // Nothing the reply wrote may leave the data folder.
    for (const auto& file : dataFolder.getParentDirectory().findChildFiles (juce::File::findFilesAndDirectories, false))
        if (file != dataFolder && ! file.isDirectory())
            __builtin_trap();

    // The next input starts signed out, with an empty data folder.
    for (const auto& file : dataFolder.findChildFiles (juce::File::findFilesAndDirectories, false))
        file.deleteRecursively();
    login->loadCredentials();
    avatar->images[0] = {};
    avatar->images[1] = {};
    Kest::Fuzz::endRun();
    return 0;
}
