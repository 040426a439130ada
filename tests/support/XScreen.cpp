/*
 * Reads the X server's screen through one Xlib connection, opened in the constructor and closed in
 * the destructor. findWindow walks the root's children from the top down, looking for a viewable
 * window whose title starts with the prefix. grab copies a screen area into an RGB image, and
 * pixel uses grab for a single point. Each method returns an empty result when the display did not
 * open. X errors are ignored, so asking about a window that has vanished yields a failed call
 * rather than an exit.
 */
#include "tests/support/XScreen.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace Kest::Test
{
namespace
{
::Display* asDisplay (void* d) { return static_cast<::Display*> (d); }
} // namespace

XScreen::XScreen() : display (XOpenDisplay (nullptr))
{
    // The handler is process-wide and replaces Xlib's default, which ends the process on any
    // error.
    XSetErrorHandler ([] (::Display*, XErrorEvent*) { return 0; });
}

XScreen::~XScreen()
{
    if (display != nullptr)
        XCloseDisplay (asDisplay (display));
}

std::optional<XScreen::Window> XScreen::findWindow (const juce::String& titlePrefix)
{
    if (display == nullptr)
        return std::nullopt;

    auto* d = asDisplay (display);
    ::Window root = DefaultRootWindow (d), parent = 0, *children = nullptr;
    unsigned int count = 0;
    std::optional<Window> found;
    if (XQueryTree (d, root, &root, &parent, &children, &count) == 0)
        return found;

    // Topmost first: the last child is the one on top.
    for (int i = (int) count - 1; i >= 0 && ! found; --i)
    {
        // The framework writes the title as UTF-8 text, which XFetchName does not read.
        XTextProperty title {};
        // This fails, or leaves value null, when the window has no name or has just gone.
        if (XGetWMName (d, children[i], &title) != 0 && title.value != nullptr)
        {
            XWindowAttributes attributes;
            const auto name = juce::String::fromUTF8 ((const char*) title.value, (int) title.nitems);
            if (name.startsWith (titlePrefix) && XGetWindowAttributes (d, children[i], &attributes) != 0
                && attributes.map_state == IsViewable)
                found = Window { (unsigned long) children[i], { attributes.x, attributes.y, attributes.width, attributes.height } };
            XFree (title.value);
        }
    }
    if (children != nullptr)
        XFree (children);
    return found;
}

juce::Colour XScreen::pixel (juce::Point<int> position)
{
    const auto image = grab ({ position.x, position.y, 1, 1 });
    return image.isValid() ? image.getPixelAt (0, 0) : juce::Colour();
}

juce::Image XScreen::grab (juce::Rectangle<int> area)
{
    if (display == nullptr || area.isEmpty())
        return {};

    auto* d = asDisplay (display);
    auto* x = XGetImage (d, DefaultRootWindow (d), area.getX(), area.getY(), (unsigned) area.getWidth(),
                         (unsigned) area.getHeight(), AllPlanes, ZPixmap);
    // XGetImage returns null when the area reaches outside the screen.
    if (x == nullptr)
        return {};

    juce::Image image (juce::Image::RGB, area.getWidth(), area.getHeight(), false);
    juce::Image::BitmapData pixels (image, juce::Image::BitmapData::writeOnly);
    for (int row = 0; row < area.getHeight(); ++row)
        for (int column = 0; column < area.getWidth(); ++column)
            pixels.setPixelColour (column, row, juce::Colour ((juce::uint32) XGetPixel (x, column, row) | 0xff000000u));
    XDestroyImage (x);
    return image;
}
} // namespace Kest::Test
