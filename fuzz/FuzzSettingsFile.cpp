// A settings file as it is read from disk: comments stripped, then parsed, then read and written
// through JSON pointers; and the main window placed where the file's "/windowPos" says.
#include "fuzz/FuzzSupport.h"

#include "app/MainComponent.h"
#include "app/MainWindow.h"
#include "modules/core/JsonFile.h"
#include "tests/support/BareXServer.h"
#include "views/LookAndFeel.h"

namespace
{
juce::File file;
ZubitApplication::MainWindow* window = nullptr;
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    // The window opens on a virtual display that no window manager has prepared.
    Kest::Test::prepareBareXServer();
    Kest::Fuzz::prepare();
    file = dataFolder.getChildFile ("fuzzed-settings.json");
    // The window is made once (with everything in it), without the sign-in it would start.
    MainComponent::startsSignInChain = false;
    static GUI_LookAndFeel lookAndFeel;
    window = new ZubitApplication::MainWindow ("Kest Zubit", lookAndFeel);
    Kest::Fuzz::settle();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const auto text = Kest::Fuzz::juceText (data, size);
    const auto stripped = Kest::stripJsonComments (text);
    juce::var parsed;
    (void) Kest::Platform::parseJson (stripped, parsed);

    file.replaceWithData (data, size);
    Kest::JsonFile settings (file);
    (void) settings.get ("/library_folder", "");
    (void) settings.get ("/deep_verified", false);
    (void) settings.getInt ("/eula_version", 0);
    (void) settings.getInt64 ("/lastCrashUpload", 0);
    settings.setString ("/library_folder", "/tmp/library");

    window->getSettings().setFile (file);
    window->placeWindow();
    Kest::Fuzz::endRun();
    return 0;
}
