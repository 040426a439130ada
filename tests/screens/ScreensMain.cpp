// kest_screens [--list] [--out <folder>] [name...]: renders every registered screen, or those
// whose names contain one of the given words, into <folder>/<name>.png (by default the build's
// "screens" folder) on a display of its own. A screen whose image is missing or of one colour
// fails; the exit code is non-zero when any failed.
#include "app/MainComponent.h"
#include "tests/screens/Screens.h"
#include "tests/support/BareXServer.h"
#include "tests/support/PrivateDisplay.h"
#include "tests/support/TestEnvironment.h"

#include <cstdio>

namespace
{
bool isWanted (const std::string& name, const juce::StringArray& words)
{
    if (words.isEmpty())
        return true;
    for (const auto& word : words)
        if (juce::String (name).contains (word))
            return true;
    return false;
}
} // namespace

int main (int argc, char** argv)
{
    // Screens show the window as each one sets it up: the start-up chain (update check,
    // licence agreement, sign-in) runs only where a screen asks for it.
    MainComponent::startsSignInChain = false;

    juce::File outFolder (KEST_SCREENS_DIR);
    juce::StringArray words;
    bool list = false;
    for (int i = 1; i < argc; ++i)
    {
        const juce::String arg (argv[i]);
        if (arg == "--list")
            list = true;
        else if (arg == "--out" && i + 1 < argc)
            outFolder = juce::File::getCurrentWorkingDirectory().getChildFile (argv[++i]);
        else
            words.add (arg);
    }

    auto& screens = Kest::Screens::registry();
    std::sort (screens.begin(), screens.end(), [] (auto& a, auto& b) { return a.name < b.name; });
    if (list)
    {
        for (const auto& s : screens)
            std::printf ("%s\n", s.name.c_str());
        return 0;
    }

    Kest::Test::ScopedTestEnvironment environment;
    if (! Kest::Test::startPrivateDisplay() && std::getenv ("DISPLAY") == nullptr)
    {
        std::fprintf (stderr, "kest_screens: no X display (Xvfb is missing)\n");
        return 2;
    }
    Kest::Test::prepareBareXServer();
    outFolder.createDirectory();

    int passed = 0, failed = 0;
    {
        juce::ScopedJuceInitialiser_GUI juce;
        for (const auto& s : screens)
        {
            if (! isWanted (s.name, words))
                continue;

            juce::Image image;
            {
                Kest::Screens::Context context;
                auto shot = s.make (context);
                image = shot.image;
                if (shot.component != nullptr)
                {
                    context.show (*shot.component);
                    context.wait (300);
                    image = context.capture (*shot.component);
                    shot.component.reset();
                }
            }

            const auto file = outFolder.getChildFile (juce::String (s.name) + ".png");
            file.deleteFile();
            bool ok = ! Kest::Screens::isBlank (image);
            if (ok)
            {
                juce::FileOutputStream out (file);
                ok = out.openedOk() && juce::PNGImageFormat().writeImageToStream (image, out);
            }
            std::printf ("%-32s %s %dx%d %s\n", s.name.c_str(), ok ? "ok    " : "FAILED", image.getWidth(), image.getHeight(),
                         ok ? file.getFullPathName().toRawUTF8() : (image.isValid() ? "(blank image)" : "(no image)"));
            std::fflush (stdout);
            (ok ? passed : failed)++;
        }
    }

    std::printf ("screens: %d passed, %d failed\n", passed, failed);
    return failed == 0 && passed > 0 ? 0 : 1;
}
