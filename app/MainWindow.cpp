#include "app/MainWindow.h"

#include "app/ServerSettings.h"
#include "modules/core/Globals.h"

ZubitApplication::MainWindow::MainWindow (const juce::String& title)
    : DocumentWindow (title, juce::Colour (0xff1e1f22), DocumentWindow::allButtons),
      settings (dataFolder.getChildFile ("settings.json"))
{
    // The server settings take effect before the sign-in state, which keeps its server base.
    applyServerSettings (settings);

    setUsingNativeTitleBar (true);
    setResizable (true, true);
    centreWithSize (1280, 800);
    setVisible (true);
}

ZubitApplication::MainWindow::~MainWindow() = default;

void ZubitApplication::MainWindow::closeButtonPressed()
{
    juce::JUCEApplication::getInstance()->systemRequestedQuit();
}

bool ZubitApplication::MainWindow::asksBeforeQuitting()
{
    return false;
}
