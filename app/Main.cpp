#include <juce_gui_basics/juce_gui_basics.h>

#include "modules/core/ElevatedFileOperations.h"
#include "modules/core/Globals.h"
#include "modules/core/Version.h"

class ZubitApplication : public juce::JUCEApplication
{
public:
    const juce::String getApplicationName() override { return "Kest Zubit"; }
    const juce::String getApplicationVersion() override { return Kest::programVersion; }
    bool moreThanOneInstanceAllowed() override { return true; }

    void initialise (const juce::String& commandLine) override
    {
        // An elevated copy of the program only carries out the file operations it was given.
        if (ElevatedFileOperations::processCommandLine (commandLine))
            return;

        mainWindow = std::make_unique<MainWindow> (getApplicationName());
    }

    void shutdown() override { mainWindow = nullptr; }

    void systemRequestedQuit() override { quit(); }

private:
    class MainWindow : public juce::DocumentWindow
    {
    public:
        explicit MainWindow (const juce::String& name)
            : DocumentWindow (name, juce::Colour (0xff1e1f22), DocumentWindow::allButtons)
        {
            setUsingNativeTitleBar (true);
            setResizable (true, true);
            centreWithSize (1280, 800);
            setVisible (true);
        }

        void closeButtonPressed() override { juce::JUCEApplication::getInstance()->systemRequestedQuit(); }
    };

    std::unique_ptr<MainWindow> mainWindow;
};

START_JUCE_APPLICATION (ZubitApplication)
