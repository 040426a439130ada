// The markdown viewer: a version history with headings, rules and lists in the style the dialogs
// give it, at the top, scrolled, and in the viewer's own default style.
#include "tests/screens/Screens.h"

#include "modules/widgets/dialogs/MarkdownViewerComponent.h"
#include "modules/widgets/style/LookAndFeel.h"

using namespace Kest::Test;

namespace
{
const char* const sample = R"(# Zubit 3.1.1
Version history of the desktop client. Each release lists what changed since the one before it; the newest release comes first.

## What is new
* Products install in parallel over one connection, so large libraries arrive sooner.
* A long list item wraps onto further lines and keeps its text lined up after the bullet,
  and a source line that goes on directly below it continues the item.
  * A nested item sits one level further in.
	- A tab indents four spaces' worth.
+ A plus keeps its own sign as bullet.

## Fixed
1. The sign-in dialog remembers the e-mail address.
2. Verifying a product no longer stops at the first missing file.
12. Numbers of any width keep clear of their text.
2023 was the year the first version appeared.
---
### Known issues
Moving content to a drive without enough free space is refused before anything is copied.

***
# Zubit 3.1.0
- First public release.
___
)";

/** The style the licence and version-history dialogs give their viewer. */
Kest::MarkdownViewerComponent::Style dialogStyle (Kest::LookAndFeel& lf)
{
    Kest::MarkdownViewerComponent::Style style;
    style.bodyColour = juce::Colour (0xffffffff);
    style.h1Colour = juce::Colour (0xff57c6f6);
    style.h2Colour = juce::Colour (0xb2ffffff);
    style.h3Colour = juce::Colour (0xffffffff);
    style.ruleColour = juce::Colour (0x80ffffff);
    style.font = lf.getFont (16.0f);
    style.bodyHeight = 18.0f;
    style.h1Height = 30.0f;
    style.h2Height = 16.0f;
    style.h3Height = 16.0f;
    style.h1SpaceBefore = 0;
    style.h2SpaceBefore = 0;
    style.h3SpaceBefore = 5;
    style.h1SpaceAfter = 0;
    style.h2SpaceAfter = 10;
    style.h3SpaceAfter = 5;
    style.cornerRadius = 8.0f;
    return style;
}
} // namespace

KEST_SCREEN (markdown_viewer)
{
    auto& lf = dynamic_cast<Kest::LookAndFeel&> (screen.lookAndFeel());

    juce::Component panel;
    panel.setSize (1240, 440);
    Kest::MarkdownViewerComponent dialogViewer (""), plainViewer ("");
    dialogViewer.setStyle (dialogStyle (lf));
    dialogViewer.setText (sample);
    plainViewer.setText (sample);
    panel.addAndMakeVisible (dialogViewer);
    panel.addAndMakeVisible (plainViewer);
    dialogViewer.setBounds (10, 10, 600, 420);
    plainViewer.setBounds (630, 10, 600, 420);
    screen.show (panel);

    Kest::Screens::Gallery gallery ("Markdown viewer");
    gallery.row ("The dialogs' style: Inter at 16 px, 18-px body, blue first-level headings, rounded corners");
    gallery.add ("top", screen.capture (dialogViewer, 10));
    dialogViewer.setViewPosition (0, dialogViewer.content.getHeight());
    screen.wait (50);
    gallery.add ("scrolled to the end", screen.capture (dialogViewer, 10));

    gallery.row ("The viewer's own style: the default font, white on black at half alpha");
    dialogViewer.setVisible (false);
    gallery.add ("top", screen.capture (plainViewer, 10));
    return gallery.render (lf);
}
