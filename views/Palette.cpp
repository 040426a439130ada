/*
 * Gives each colour declared in Palette.h its value as a 32-bit ARGB number, the form juce::Colour
 * takes. They are namespace-scope constants, so these definitions are the only storage behind the
 * header's extern declarations.
 */
#include "views/Palette.h"

namespace Palette
{
const juce::Colour backgroundDark { 0xff13161b };
const juce::Colour backgroundGlow { 0xff143646 };
const juce::Colour background { 0xff191f26 };
const juce::Colour scrollbarThumb { 0xff94aac2 };
const juce::Colour scrollbarBackground { 0x66000000 };
const juce::Colour highlight { 0xff252f3a };
const juce::Colour sidebarText { 0xff94aac2 };
const juce::Colour text { 0xff94aac2 };
const juce::Colour buttonBackground { 0x26000000 };
const juce::Colour buttonForeground { 0xff94aac2 };
const juce::Colour headerBackground { 0x26000000 };
const juce::Colour panelBackground { 0x26000000 };
const juce::Colour queueButtonBackground { 0xff0e1014 };
} // namespace Palette
