#pragma once

#include "modules/widgets/style/LookAndFeel.h"
#include "tests/support/PeerEvents.h"

#include <gtest/gtest.h>

namespace juce
{
inline void PrintTo (const String& s, std::ostream* out) { *out << '"' << s << '"'; }
inline void PrintTo (const StringArray& a, std::ostream* out) { *out << "[" << a.joinIntoString ("|") << "]"; }
template <typename T>
void PrintTo (const Rectangle<T>& r, std::ostream* out) { *out << "(" << r.toString() << ")"; }
} // namespace juce

namespace Kest::Test
{
/** The toolkit look and feel as the framework's default for one scope. Declare it before the
    components that use it, so they go first. */
struct ScopedToolkitLookAndFeel
{
    ScopedToolkitLookAndFeel() { juce::LookAndFeel::setDefaultLookAndFeel (&lookAndFeel); }
    ~ScopedToolkitLookAndFeel() { juce::LookAndFeel::setDefaultLookAndFeel (nullptr); }

    Kest::LookAndFeel lookAndFeel;
};

/** ARGB of a pixel, unpremultiplied. */
inline juce::uint32 argbAt (const juce::Image& image, int x, int y)
{
    return image.getPixelAt (x, y).getARGB();
}

/** True when two colours differ by at most `tolerance` in every channel. */
inline bool near (juce::Colour a, juce::Colour b, int tolerance = 2)
{
    return std::abs (a.getAlpha() - b.getAlpha()) <= tolerance && std::abs (a.getRed() - b.getRed()) <= tolerance
           && std::abs (a.getGreen() - b.getGreen()) <= tolerance && std::abs (a.getBlue() - b.getBlue()) <= tolerance;
}

/** The bounds of the pixels whose alpha is above `threshold`; empty when there are none. */
juce::Rectangle<int> inkBounds (const juce::Image& image, int threshold = 0);

/** The number of pixels whose alpha is above `threshold`. */
int inkCount (const juce::Image& image, int threshold = 0);
} // namespace Kest::Test
