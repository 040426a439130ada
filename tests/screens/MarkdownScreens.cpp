// The markdown viewer: a version history with headings, rules and lists in the style the dialogs
// give it, at the top, scrolled, and in the viewer's own default style.
#include "tests/screens/Screens.h"

#include "app/VersionHistory.h"
#include "modules/widgets/dialogs/MarkdownViewerComponent.h"
#include "modules/widgets/style/LookAndFeel.h"

using namespace Kest::Test;

namespace
{
// The sample covers a wrapped bullet with a continuation line, a nested item, a tab-indented item,
// a plus bullet, numbered items of one and two digits, and a line that starts with a number but
// has no dot. It also has three kinds of rule and headings of three levels.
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
} // namespace

KEST_SCREEN (markdown_viewer)
{
    // A reference cast, so it throws std::bad_cast unless the context still holds a
    // Kest::LookAndFeel. The Context constructor sets one, and this screen does not replace it.
    auto& lf = dynamic_cast<Kest::LookAndFeel&> (screen.lookAndFeel());

    juce::Component panel;
    panel.setSize (1240, 440);
    // Both viewers get the same sample: the left one with the version-history style, the right one
    // without a style set.
    Kest::MarkdownViewerComponent dialogViewer (""), plainViewer ("");
    dialogViewer.setStyle (versionHistoryStyle (panel));
    dialogViewer.setText (sample);
    plainViewer.setText (sample);
    panel.addAndMakeVisible (dialogViewer);
    panel.addAndMakeVisible (plainViewer);
    dialogViewer.setBounds (10, 10, 600, 420);
    plainViewer.setBounds (630, 10, 600, 420);
    // The panel is shown before any capture, because capture snapshots the viewer's top-level
    // component.
    screen.show (panel);

    Kest::Screens::Gallery gallery ("Markdown viewer");
    gallery.row ("The dialogs' style: Inter at 16 px, 18-px body, blue first-level headings, rounded corners");
    gallery.add ("top", screen.capture (dialogViewer, 10));
    // Asks for a view position as far down as the content is tall, which is the bottom end of the
    // history.
    dialogViewer.setViewPosition (0, dialogViewer.content.getHeight());
    screen.wait (50);
    gallery.add ("scrolled to the end", screen.capture (dialogViewer, 10));

    gallery.row ("The viewer's own style: the default font, white on black at half alpha");
    dialogViewer.setVisible (false);
    gallery.add ("top", screen.capture (plainViewer, 10));
    return gallery.render (lf);
}
