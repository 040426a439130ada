// The logging window's state file (its position and the lowest listed level), read when the
// window is made, with a few messages listed.
#include "fuzz/FuzzSupport.h"

#include "modules/core/LoggingWindow.h"

namespace
{
juce::File stateFile;

void openWindow()
{
    (void) Kest::Logging::getInstance()->getWindow ({});
}
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    Kest::Fuzz::prepare();
    stateFile = Kest::LoggingWindow::getStateFile();
    stateFile.getParentDirectory().createDirectory();
    // The messages the window lists, the desktop, the fonts and the window's look are made once,
    // before the first input: the logger keeps every message of the run, so a message per input
    // would grow it without end.
    Kest::Logging::logMessage ("a message", Kest::LogLevel::info);
    Kest::Logging::logMessage ("an error", Kest::LogLevel::error);
    openWindow();
    Kest::Fuzz::settle();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    stateFile.replaceWithData (data, size);
    openWindow();
    // The window goes with the logger.
    Kest::Fuzz::endRun();
    return 0;
}
