// The toolkit's text fields: editors focused and not, icon editors, the search history, and the
// combo boxes and labels that sit beside them.
#include "tests/screens/Screens.h"

#include "modules/widgets/IconTextEditor.h"
#include "modules/widgets/SearchEditor.h"
#include "modules/widgets/style/Icons.h"
#include "modules/widgets/style/LookAndFeel.h"

using namespace Kest::Test;

// Builds one panel with four plain editors in a left column, two icon editors, a combo box and a
// label on the right, shows it, then captures each widget with 6 as the capture margin into a
// three-row gallery drawn with the screen's look-and-feel.
KEST_SCREEN (toolkit_editors)
{
    juce::Component panel;
    panel.setSize (760, 300);

    Kest::TextEditorEx empty ({}, 0), filled ({}, 0), focused ({}, 0), disabled ({}, 0);
    empty.setTextToShowWhenEmpty ("Search products", juce::Colour (0x8094aac2));
    filled.setText ("Grand Piano");
    focused.setText ("Strings");
    disabled.setText ("Read from the catalogue");
    disabled.setEnabled (false);

    Kest::IconTextEditor email (Kest::InlineIcons::loginSignUp), key (Kest::InlineIcons::loginKey);
    // Both icon editors get the same corner ratio and a borderWidth property of 1.5, so their two
    // captures show the same frame.
    for (auto* field : { &email, &key })
    {
        field->cornerRatio = 0.35f;
        field->getProperties().set ("borderWidth", 1.5);
    }
    email.editor.setText ("someone@example.com");
    key.editor.setPasswordCharacter ((juce::juce_wchar) 0x2022);
    key.editor.setText ("secret");

    juce::ComboBox box;
    box.addItemList ({ "Name", "Date of purchase", "Size" }, 1);
    box.setSelectedId (2);
    juce::Label alt ({}, "own text");
    alt.getProperties().set ("altText", "Label with its alt text");

    // The four 32-pixel editors sit at y = 16, 64, 112 and 160, leaving 16 pixels between them;
    // the last ends at 192, inside the 300-pixel panel.
    int y = 16;
    for (auto* e : std::initializer_list<juce::Component*> { &empty, &filled, &focused, &disabled })
    {
        panel.addAndMakeVisible (e);
        e->setBounds (16, y, 300, 32);
        y += 48;
    }
    panel.addAndMakeVisible (email);
    panel.addAndMakeVisible (key);
    // The right column starts at x = 380 and the 340-pixel fields end at 720, inside the 760-pixel
    // panel.
    email.setBounds (380, 16, 340, 40);
    key.setBounds (380, 72, 340, 40);
    panel.addAndMakeVisible (box);
    panel.addAndMakeVisible (alt);
    box.setBounds (380, 140, 200, 28);
    alt.setBounds (380, 190, 200, 24);
    // All layout is done before the panel is shown, and every click and capture comes after it.
    screen.show (panel);

    // The 100 ms wait gives the focus change time to be painted before the first capture.
    Mouse::doubleClick (focused, { 40, 16 }); // a bare editor takes the focus on a double click
    screen.wait (100);

    Kest::Screens::Gallery gallery ("Text fields");
    gallery.row ("Editor");
    gallery.add ("empty, with its hint", screen.capture (empty, 6));
    gallery.add ("with text", screen.capture (filled, 6));
    gallery.add ("focused (double click): all selected", screen.capture (focused, 6));
    gallery.add ("disabled", screen.capture (disabled, 6));

    gallery.row ("Icon editors");
    gallery.add ("not focused", screen.capture (email, 6));
    // The point {20, 20} lies 20 pixels in from the left edge and halfway down the 40-pixel field.
    Mouse::click (key, { 20, 20 }); // a click on the icon focuses the field
    screen.wait (100);
    gallery.add ("password, focused", screen.capture (key, 6));

    gallery.row ("Combo box and label");
    gallery.add ("combo box", screen.capture (box, 6));
    Mouse::move (box, Mouse::centre (box));
    gallery.add ("mouse over", screen.capture (box, 6));
    // The pointer is still over the box here, so the disabled capture is taken with the mouse over
    // it.
    box.setEnabled (false);
    gallery.add ("disabled", screen.capture (box, 6));
    gallery.add ("label showing its \"altText\"", screen.capture (alt, 6));
    return gallery.render (screen.lookAndFeel());
}

namespace
{
/** A magnifier, as the owner of a search field would give it. */
const char* const magnifier = "inline:search/<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 512 512\"><path d=\""
                              "M208,16 A192,192 0 1,1 208,400 A192,192 0 1,1 208,16 Z M208,72 A136,136 0 1,0 208,344 "
                              "A136,136 0 1,0 208,72 Z M336,376 L376,336 L496,456 L456,496 Z\"/></svg>";
} // namespace

// Shows a search field whose history is the local list: getHistory reads it and deleteHistoryEntry
// removes from it, so a deletion changes what later reads return. Captures it closed, opened with
// the pointer on a row, and filtered by typing with Down pressed.
KEST_SCREEN (toolkit_search_history)
{
    juce::Component panel;
    panel.setSize (420, 360);
    juce::StringArray history { "grand piano", "string ensemble", "drum kit", "synth pads", "solo strings", "choir" };

    Kest::SearchEditor search (magnifier);
    search.cornerRatio = 0.3f;
    // Both lambdas capture `history` by reference; it is declared before `search`, so it is
    // destroyed after it and outlives every call.
    search.getHistory = [&] { return history; };
    search.deleteHistoryEntry = [&] (const juce::String& entry) { history.removeString (entry); };
    panel.addAndMakeVisible (search);
    search.setBounds (20, 20, 380, 36);
    screen.show (panel);
    // Without this the first capture would be of a focused field, not the closed state the row
    // names.
    juce::Component::unfocusAllComponents(); // the window gave its field the focus
    screen.wait (100);

    Kest::Screens::Gallery gallery ("Search field with its history");
    gallery.row ("Closed");
    gallery.add ("not focused", screen.capture (search, 8));

    Mouse::click (search.editor, { 30, 18 });
    screen.wait (100);
    gallery.row ("Open");
    // Dereferences rows[2], so the opened list must have at least three rows; the six history
    // entries provide them.
    Mouse::move (*search.rows[2], { 120, 18 });
    screen.wait (50);
    gallery.add ("focused: the history opens; the mouse over a row shows its delete button", screen.capture (panel));

    // Of the six entries, "string ensemble" and "solo strings" contain "str".
    typeText (panel, "str");
    screen.wait (100);
    pressKey (panel, juce::KeyPress (juce::KeyPress::downKey));
    // Moves the pointer to the panel's bottom-right corner, at {410, 350} in the 420 by 360 panel,
    // so no row keeps the hover from before and the row that Down chose is what stands out.
    Mouse::move (panel, { 410, 350 });
    gallery.add ("typing filters; Down chooses a row", screen.capture (panel));
    return gallery.render (screen.lookAndFeel());
}
