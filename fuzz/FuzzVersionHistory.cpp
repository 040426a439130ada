// A version history as the server's "/version/" gives it: the markdown laid out in the version
// history dialog, and drawn.
#include "fuzz/FuzzSupport.h"

#include "app/VersionHistory.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace
{
juce::Component* window = nullptr;
// Made in LLVMFuzzerInitialize: a style holds a font, which must not be made before the
// framework's own statics are.
Kest::MarkdownViewerComponent::Style* style = nullptr;

void show (const juce::String& markdown)
{
    auto dialog = makeVersionHistoryDialog (markdown, *style, *window);
    dialog->setBounds (window->getLocalBounds());
    // Drawn at a quarter of its size: every glyph and shape goes through the same drawing steps
    // as at full size, scaled, so a sixteenth of the pixels is filled (filling the dialog's backgrounds was most of each run).
    (void) dialog->createComponentSnapshot (dialog->getLocalBounds(), true, 0.25f);
}
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    Kest::Fuzz::prepare();
    window = new juce::Component();
    window->setSize (1200, 900);
    style = new Kest::MarkdownViewerComponent::Style (versionHistoryStyle (*window));
    // The fonts and glyphs every text needs are loaded once, before the first input.
    show ("# Version 1.0\n## Changes\n* One\n1. Two\n---\nText *with* **marks** and `code`.\n");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    show (Kest::Fuzz::juceText (data, size));
    Kest::Fuzz::endRun();
    return 0;
}
