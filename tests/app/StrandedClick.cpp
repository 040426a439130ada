// Sends a click that the program reads while it waits for the display's answer (see
// MainWindowInputTest.cpp). Kept apart: the display's headers clash with the test framework's.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

namespace Kest::Test
{
void sendClickAndWaitForTheDisplay (juce::Component& window, juce::Point<int> position)
{
    auto* display = juce::XWindowSystem::getInstance()->getDisplay();
    const auto handle = (::Window) (juce::pointer_sized_uint) window.getPeer()->getNativeHandle();
    const auto onScreen = window.localPointToGlobal (position);

    XEvent event {};
    auto& button = event.xbutton;
    button.display = display;
    button.window = handle;
    button.root = DefaultRootWindow (display);
    button.time = CurrentTime;
    button.x = position.x;
    button.y = position.y;
    button.x_root = onScreen.x;
    button.y_root = onScreen.y;
    button.button = Button1;
    button.same_screen = True;

    const juce::XWindowSystemUtilities::ScopedXLock lock;
    button.type = ButtonPress;
    XSendEvent (display, handle, False, ButtonPressMask, &event);
    button.type = ButtonRelease;
    button.state = Button1Mask;
    XSendEvent (display, handle, False, ButtonReleaseMask, &event);
    XSync (display, False);
}
} // namespace Kest::Test
