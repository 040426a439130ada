// The sign-in reply as the program takes it: the sign-in request goes to the target's own server
// (see FuzzServer.h), which answers with the input (the header lines before a blank line, if
// any, then the body), and the sign-in's completion reads it: its cookies are stored, and a
// "success" reply writes its members (the user record, the account picture in base64) into the
// data folder and the user record is read back; the account button then loads the picture as it
// does after every sign-in. An "error" reply's message is shown in the sign-in panel, cut to what
// the panel holds.
#include "fuzz/FuzzServer.h"

#include "app/Avatar.h"
#include "app/MainComponent.h"
#include "modules/Network/ServerLogin.h"
#include "modules/widgets/dialogs/ModalLogin.h"

namespace
{
struct Login : Kest::ServerLogin
{
    using ServerLogin::ServerLogin;
    using ServerLogin::loadCredentials;
};

Login* login = nullptr;
GUI_Avatar* avatar = nullptr;
Kest::ModalLogin* panel = nullptr;
Kest::Fuzz::ReplyServer* server = nullptr;
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    Kest::Fuzz::prepare();
    server = new Kest::Fuzz::ReplyServer();
    login = new Login (dataFolder, "zubit", serverBase);
    avatar = new GUI_Avatar();
    avatar->loadAvatar();
    panel = new Kest::ModalLogin (1013);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const auto reply = Kest::Fuzz::replyFromInput (Kest::Fuzz::text (data, size));
    server->answerWith ([reply] (const std::string& method, const std::string& target, const std::string&)
                        { return method == "POST" && target == "/login/zubit/" ? reply : Kest::Fuzz::makeReply (404, {}, {}); });
    bool answered = false;
    login->loginWithCredentials ("fuzz@example.com", "secret", {}, [&answered] (Kest::DownloadManager::DownloadResult) { answered = true; });
    while (! answered)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
    server->answerWith ({});

    avatar->loadAvatar();
    if (! login->lastError.empty())
        panel->setError (MainComponent::getSignInFailureText (login->lastError));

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
