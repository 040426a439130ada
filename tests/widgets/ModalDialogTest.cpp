/*
 * Tests the modal dialog's message splitting, content sizing, extra components, look-and-feel
 * following and input handling. The DialogLayout fixture lays the dialog out over a plain host
 * component that is never put on the desktop, so sizes and rendered pixels can be checked without
 * a window. The DialogShown tests use PanelWindowFixture's real window to drive focus, Return,
 * Escape, Tab and mouse clicks through the display. Expected heights are sums of fixed parts
 * around the message layout's height: 160 above it, 29 for a button row when there is one, and 60
 * twice more.
 */
#include "tests/widgets/ModalTestSupport.h"

#include "modules/widgets/dialogs/MarkdownViewerComponent.h"
#include "modules/widgets/dialogs/ModalDialog.h"

#include <set>

using namespace Kest::Test;

namespace
{
/** A dialog that records the presses of laid-out buttons. */
struct RecordingDialog : public Kest::ModalDialog
{
    using ModalDialog::layout;
    // Records each pressed index through the hook; ButtonsReportThroughTheResultBeforeAnyLayout
    // relies on this vector staying empty when a button is pressed before any show.
    void buttonPressed (int index) override { pressed.push_back (index); }
    std::vector<int> pressed;
};

/** A component that notes its destruction. */
struct Noted : public juce::Component
{
    // The counter is held by pointer so a test can read it after the component is gone; each
    // destruction adds one, which is how the dialog's ownership of an extra is checked.
    Noted (int w, int h, int* deaths) : destroyed (deaths) { setSize (w, h); }
    ~Noted() override { ++*destroyed; }
    int* destroyed;
};

// Expected dialog width for a title: the glyph box of the title in the popup menu font at height
// 35, rounded up, plus 50; the tests then add 120 for the dialog's sides.
int titleWidth (Kest::LookAndFeel& lf, const juce::String& title)
{
    juce::GlyphArrangement glyphs;
    glyphs.addLineOfText (lf.getPopupMenuFont().withHeight (35.0f), title, 0.0f, 0.0f);
    return (int) std::ceil (glyphs.getBoundingBox (0, -1, true).getWidth()) + 50;
}

/** A dialog laid out over a parent that is not on the desktop. */
class DialogLayout : public ::testing::Test
{
protected:
    DialogLayout() { host.setSize (1200, 800); }
    // The destructor body runs before any member is destroyed, so the dialog is dismissed while
    // host and the look-and-feel still exist.
    ~DialogLayout() override { dialog.dismiss(); }

    ScopedToolkitLookAndFeel lf;
    juce::Component host;
    RecordingDialog dialog;
};

using DialogShown = PanelWindowFixture;
} // namespace

// In each case the highlighted text lands at an odd index, with an empty string where a star sits
// at the start or end; a star inside double quotes is kept as text.
TEST (ModalDialog, MessageSplitsAtStarsOutsideQuotes)
{
    struct Case
    {
        const char* name;
        juce::String message;
        juce::StringArray parts;
    };
    const Case cases[] = {
        { "a word in the middle", "Delete *Piano* now?", { "Delete ", "Piano", " now?" } },
        { "a word between stars at both ends", "*Piano*", { "", "Piano", "" } },
        { "a star between double quotes stays", "Name \"a*b\" is *taken*.", { "Name \"a*b\" is ", "taken", "." } },
        { "no star", "Plain text", { "Plain text" } },
        { "two highlights", "*a* and *b*", { "", "a", " and ", "b", "" } },
    };
    for (const auto& c : cases)
        EXPECT_EQ (Kest::ModalDialog::splitMessage (c.message), c.parts) << c.name;
}

TEST_F (DialogLayout, HighlightedPartsAreGreenTheRestWhitesmoke)
{
    // "Delete *Piano* now?" gives three runs: plain, highlighted, plain; only the middle run gets
    // the other colour, and its font height of 28 is checked as well.
    dialog.setContent ("Delete", "Delete *Piano* now?", { "OK" }, {});
    dialog.show (host);
    ASSERT_EQ (dialog.messageLayout.getNumLines(), 1);
    const auto& runs = dialog.messageLayout.getLine (0).runs;
    ASSERT_EQ (runs.size(), 3);
    EXPECT_EQ (runs[0]->colour, juce::Colour (0xfff5f5f5));
    EXPECT_EQ (runs[1]->colour, juce::Colour (0xff1ab188));
    EXPECT_EQ (runs[2]->colour, juce::Colour (0xfff5f5f5));
    EXPECT_FLOAT_EQ (runs[1]->font.getHeight(), 28.0f);

    // Showing again after setContent rebuilds the layout, so a message without stars gives a
    // single run.
    dialog.setContent ("Plain", "Nothing highlighted", { "OK" }, {});
    dialog.show (host);
    ASSERT_EQ (dialog.messageLayout.getLine (0).runs.size(), 1);
    EXPECT_EQ (dialog.messageLayout.getLine (0).runs[0]->colour, juce::Colour (0xfff5f5f5));
}

TEST_F (DialogLayout, SizesItselfToItsContent)
{
    auto& toolkit = lf.lookAndFeel;

    // Empty message and one button: 160 + 29 + 60 + 60 = 309 tall, and the dialog is centred in
    // its wrapper.
    dialog.setContent ("Notice", "", { "OK" }, {});
    dialog.show (host);
    EXPECT_EQ (dialog.getHeight(), 160 + 29 + 60 + 60) << "empty message, one button";
    EXPECT_EQ (dialog.getWidth(), titleWidth (toolkit, "Notice") + 120);
    EXPECT_EQ (dialog.getBounds().getCentre(), dialog.wrapper.getLocalBounds().getCentre());

    // Without buttons the 29-pixel row is dropped (280 tall) and the earlier button is taken out
    // of the dialog, though dialogButtons still holds it.
    dialog.setContent ("Notice", "", {}, {});
    dialog.show (host);
    EXPECT_EQ (dialog.getHeight(), 160 + 60 + 60) << "no buttons: no row";
    EXPECT_TRUE (dialog.buttons.isEmpty());
    EXPECT_EQ (dialog.dialogButtons[0].getParentComponent(), nullptr);

    const juce::String longTitle ("A title much wider than its message");
    dialog.setContent (longTitle, "Hi", { "OK" }, {});
    dialog.show (host);
    // The width follows the widest of title, message and extras, plus 120.
    EXPECT_EQ (dialog.getWidth(), titleWidth (toolkit, longTitle) + 120) << "title wider than the message";
    // The message height from "Hi" is reused in the next case, which keeps the same message.
    const int messageHeight = (int) dialog.messageLayout.getHeight();
    EXPECT_EQ (dialog.getHeight(), 160 + messageHeight + 29 + 60 + 60);

    int deaths = 0;
    dialog.setContent ("", "Hi", { "OK", "Cancel" }, {});
    // Added with false, so the dialog owns it (see ExtrasOwnedOrNotAndCleared); the height grows
    // by the extra's 50 and the width becomes 700 + 120.
    dialog.addComponent (new Noted (700, 50, &deaths), false);
    dialog.show (host);
    EXPECT_EQ (dialog.getWidth(), 700 + 120) << "an extra wider than the message";
    EXPECT_EQ (dialog.getHeight(), 160 + messageHeight + 50 + 29 + 60 + 60);
}

TEST_F (DialogLayout, ALongMessageIsCutSoTheButtonsStayInside)
{
    host.setSize (1200, 500);
    juce::StringArray lines;
    for (int i = 0; i < 60; ++i)
        lines.add ("Line " + juce::String (i) + " of a very long licence text");
    dialog.setContent ("Licence", lines.joinIntoString ("\n"), { "Decline", "Accept" }, {});
    dialog.show (host);

    EXPECT_GT (dialog.messageLayout.getHeight(), 500.0f); // the framework's layout ignores the limit
    // 500 = 160 + 191 + 29 + 60 + 60, so the message block gets 191 pixels while the full text
    // layout is taller than 500.
    EXPECT_EQ (dialog.getHeight(), 500) << "the message block is cut to 500 - 29 - 4 x 60 - 40 = 191";
    for (auto* button : dialog.buttons)
        EXPECT_TRUE (host.getLocalBounds().contains (host.getLocalArea (button, button->getLocalBounds()))) << button->getName();

    // Nothing of the message is drawn between its block and the button row.
    const auto image = render (dialog);
    // Rows from just below the cut block (160 + 191 + 2) up to where the button row begins (500 -
    // 60 - 29 = 411), sampled every 4 rows and 7 columns inside the 70-pixel sides, must show only
    // background.
    for (int y = 160 + 191 + 2; y < 500 - 60 - 29; y += 4)
        for (int x = 70; x < dialog.getWidth() - 70; x += 7)
            ASSERT_TRUE (near (image.getPixelAt (x, y), dialog.backgroundColour)) << x << "," << y;
}

TEST_F (DialogLayout, LongWordsBreakSoTheDialogStaysInsideItsParent)
{
    // A folder path or a name without a blank, with the geometry the application's dialogs have,
    // over a window of the smallest width.
    const auto word = [] (int length) {
        // Builds a string without blanks by repeating a path segment and cutting it to the asked
        // length.
        juce::String text;
        while (text.length() < length)
            text << "/Libraries";
        return text.substring (0, length);
    };
    struct Case
    {
        const char* name;
        juce::String title, message;
    };
    const Case cases[] = {
        { "a 95-character path", "Error", "Unable to set library to: '" + word (95) + "'. Not a suitable location for content." },
        { "a 185-character path", "Error", "Can not create folder " + word (185) + "." },
        { "a highlighted name of 40000 characters", "Install", "*" + word (40000) + "* is ready to install." },
        { "a title of 40000 characters", word (40000), "Short" },
    };

    // The host is 1113 wide; room, 1113 - 2 × 160 = 793, is the widest the message may be laid
    // out.
    host.setSize (1113, 900);
    dialog.insets = { 120, 80, 36, 80 };
    dialog.buttonMargin = 36;
    const float room = 1113.0f - 2 * 160;
    for (const auto& c : cases)
    {
        dialog.setContent (c.title, c.message, { "OK" }, {});
        dialog.show (host);

        EXPECT_TRUE (host.getLocalBounds().contains (dialog.getBoundsInParent())) << c.name << ": " << dialog.getBoundsInParent().toString();
        EXPECT_LE (dialog.messageLayout.getWidth(), room) << c.name;
        int glyphs = 0;
        for (int i = 0; i < dialog.messageLayout.getNumLines(); ++i)
        {
            const auto& line = dialog.messageLayout.getLine (i);
            // Each line's right end may pass room by at most half a pixel.
            EXPECT_LE (line.getLineBoundsX().getEnd(), room + 0.5f) << c.name << ", line " << i;
            for (auto* run : line.runs)
                glyphs += run->glyphs.size();
        }
        // Only for the shorter messages is every character other than blanks and stars counted
        // among the laid-out glyphs; the 40000-character cases are checked for bounds only.
        if (c.message.length() < 1000)
        {
            EXPECT_GE (glyphs, c.message.removeCharacters (" *").length()) << c.name << ": every character is laid out";
        }

        // Painting the whole cover, shadow included, stays within bounds of memory and stack.
        EXPECT_TRUE (render (dialog.wrapper).isValid()) << c.name;
        // Dismissed in each case so the next show starts from a detached dialog.
        dialog.dismiss();
    }
}

TEST_F (DialogLayout, ExtrasAreStackedAndCentredUnderTheMessage)
{
    int deaths = 0;
    dialog.setContent ("Move", "Choose a drive", { "OK" }, {});
    // The combo box selects its first item, id 1, when added.
    auto* box = dialog.addComboBox ("drive", { "C:", "D:" }, 300, 30);
    auto* spacer = dialog.addSpacer (12);
    auto* wide = new Noted (500, 40, &deaths);
    dialog.addComponent (wide, false);
    dialog.show (host);

    EXPECT_EQ (box->getSelectedId(), 1);
    EXPECT_EQ (box->getNumItems(), 2);
    EXPECT_EQ (dialog.getComboBox ("drive"), box);
    EXPECT_EQ (dialog.getComboBox ("other"), nullptr);
    EXPECT_EQ (spacer->getWidth(), 268);

    // Extras start 40 below the message and are centred in the content width, here the 500 of the
    // widest extra: the box's x is 60 + (500 - 300) / 2 = 160, the 12-pixel spacer sits under the
    // 30-pixel box, and the wide one starts at top + 42.
    const int top = 160 + (int) dialog.messageLayout.getHeight() + 40;
    EXPECT_EQ (box->getBounds(), juce::Rectangle<int> (60 + (500 - 300) / 2, top, 300, 30));
    EXPECT_EQ (spacer->getY(), top + 30);
    EXPECT_EQ (wide->getBounds(), juce::Rectangle<int> (60, top + 42, 500, 40));

    // Removing an owned extra deletes it; removing the same pointer again finds nothing and
    // deletes nothing.
    dialog.removeComponent (wide);
    EXPECT_EQ (deaths, 1);
    dialog.removeComponent (wide); // no longer there: nothing
    EXPECT_EQ (deaths, 1);
}

TEST_F (DialogLayout, ExtrasOwnedOrNotAndCleared)
{
    int deaths = 0;
    Noted mine (100, 20, &deaths);
    {
        // The local dialog owns the first Noted (added with false) but not mine (added with true),
        // so leaving this scope counts one death.
        RecordingDialog local;
        local.setContent ("T", "M", { "OK" }, {});
        local.addComponent (new Noted (100, 20, &deaths), false);
        local.addComponent (&mine, true);
        local.show (host);
        local.dismiss();
    }
    EXPECT_EQ (deaths, 1) << "the owned one goes with the dialog, the caller's stays";

    auto* first = new Noted (100, 20, &deaths);
    dialog.setContent ("T", "M", { "OK" }, {});
    dialog.addComponent (first, false);
    dialog.addComponent (&mine, true);
    dialog.show (host);
    // clearComponents deletes the owned extra at once (deaths 2) but leaves the caller's component
    // a child until show lays the dialog out again, which detaches it.
    dialog.clearComponents();
    EXPECT_EQ (deaths, 2);
    EXPECT_EQ (mine.getParentComponent(), &dialog) << "a caller's component stays a child until the next layout";

    auto* second = new Noted (120, 20, &deaths);
    dialog.addComponent (second, false);
    dialog.show (host);
    EXPECT_EQ (dialog.getExtraComponents(), juce::Array<juce::Component*> { second });
    EXPECT_EQ (mine.getParentComponent(), nullptr);
    EXPECT_EQ (second->getParentComponent(), &dialog);
}

TEST_F (DialogLayout, ADeletedCallerComponentIsSkipped)
{
    int deaths = 0;
    auto mine = std::make_unique<Noted> (900, 20, &deaths);
    dialog.setContent ("T", "M", { "OK" }, {});
    dialog.addComponent (mine.get(), true);
    dialog.show (host);
    // Deleting the caller's component and then resizing the host makes the dialog lay itself out
    // again; the gone component is dropped from the extras and no longer widens the dialog.
    mine.reset();
    host.setSize (1100, 800); // lays the dialog out again
    EXPECT_TRUE (dialog.getExtraComponents().isEmpty());
    EXPECT_LT (dialog.getWidth(), 900);
}

TEST_F (DialogLayout, FollowsItsParentAndGivesBackItsLookAndFeel)
{
    Kest::LookAndFeel parentLook;
    host.setLookAndFeel (&parentLook);
    int layouts = 0;
    // onLayout counts layouts: one on show, then one per move and one per resize of the host while
    // the dialog is shown.
    dialog.onLayout = [&] { ++layouts; };
    dialog.setContent ("T", "A message that wraps when the parent is narrow enough to make it", { "OK" }, {});
    dialog.show (host);
    EXPECT_EQ (layouts, 1);
    // While shown the dialog uses its parent's look-and-feel; after dismiss it is back on the
    // fixture's toolkit look-and-feel.
    EXPECT_EQ (&dialog.getLookAndFeel(), &parentLook);

    host.setTopLeftPosition (10, 10);
    EXPECT_EQ (layouts, 2) << "a move lays the dialog out again";
    host.setSize (700, 800);
    EXPECT_EQ (layouts, 3);
    // At a host width of 700 the message is at most 700 - 240 = 460 wide and the dialog's centre
    // is (350, 400).
    EXPECT_LE (dialog.messageLayout.getWidth(), 700.0f - 240.0f);
    EXPECT_EQ (dialog.getBounds().getCentre(), juce::Point<int> (350, 400));

    dialog.dismiss();
    EXPECT_EQ (&dialog.getLookAndFeel(), &lf.lookAndFeel);
    host.setSize (800, 800);
    EXPECT_EQ (layouts, 3) << "not listening once dismissed";
    // The host's look-and-feel is reset before parentLook goes out of scope.
    host.setLookAndFeel (nullptr);
}

TEST_F (DialogLayout, ContentIsTrimmedAndTitlesTheDialog)
{
    dialog.setContent ("  Remove  ", "\n Remove *Piano*? \n", { " Keep ", " Uninstall " }, {});
    // setContent trims title, message and each button text; getTitle joins title and message with
    // a space, and show sets the name and description.
    EXPECT_EQ (dialog.title, "Remove");
    EXPECT_EQ (dialog.message, "Remove *Piano*?");
    EXPECT_EQ (dialog.buttonTexts, juce::StringArray ({ "Keep", "Uninstall" }));
    EXPECT_EQ (dialog.getTitle(), "Remove Remove *Piano*?");
    dialog.show (host);
    EXPECT_EQ (dialog.getName(), "Remove");
    EXPECT_EQ (dialog.getDescription(), "Remove *Piano*?");
    EXPECT_EQ (dialog.dialogButtons[1].getButtonText(), "Uninstall");
}

TEST_F (DialogLayout, ButtonsReportThroughTheResultBeforeAnyLayout)
{
    std::vector<int> results;
    dialog.setContent ("T", "M", { "A", "B", "C" }, [&] (int i) { results.push_back (i); });
    // The buttons exist and are wired to the result callback by setContent, before any show; the
    // press reaches the callback with index 2 but not the buttonPressed hook.
    dialog.dialogButtons[2].onClick();
    EXPECT_EQ (results, std::vector<int> { 2 });
    EXPECT_TRUE (dialog.pressed.empty());
}

TEST (ModalDialog, ReturnWithoutButtonsIsNotConsumed)
{
    // Return is consumed only when the dialog has buttons and no modifier is held; other keys are
    // passed on.
    Kest::ModalDialog dialog ("T", "M", {});
    EXPECT_FALSE (dialog.keyPressed (juce::KeyPress (juce::KeyPress::returnKey)));
    Kest::ModalDialog withButton ("T", "M", { "OK" });
    EXPECT_FALSE (withButton.keyPressed (juce::KeyPress ('x')));
    EXPECT_FALSE (withButton.keyPressed (juce::KeyPress (juce::KeyPress::returnKey, juce::ModifierKeys::shiftModifier, 0)));
    EXPECT_TRUE (withButton.keyPressed (juce::KeyPress (juce::KeyPress::returnKey)));
}

//==============================================================================
TEST_F (DialogShown, ReturnPressesTheLastButtonAndTheCallbackRunsOnce)
{
    RecordingDialog dialog;
    std::vector<int> results;
    dialog.setContent ("Question", "Which one?", { "One", "Two", "Three" }, {});
    dialog.show (parent, [&] (int i) { results.push_back (i); });
    ASSERT_TRUE (dialog.hasKeyboardFocus (true));
    // The last button is marked default through its "defaultButton" property, which the drawing
    // tests read to choose its fill.
    EXPECT_EQ ((bool) dialog.dialogButtons[2].getProperties()["defaultButton"], true);

    EXPECT_TRUE (pressKey (window, juce::KeyPress (juce::KeyPress::returnKey)));
    // Return reports the default button's index 2 to both the callback and the hook; the dialog
    // then removes itself, clears onResult and gives the focus back to the component behind.
    pumpUntil ([&] { return ! results.empty(); });
    EXPECT_EQ (results, std::vector<int> { 2 });
    EXPECT_EQ (dialog.pressed, std::vector<int> { 2 });
    EXPECT_FALSE (dialog.isShowing());
    EXPECT_EQ (dialog.getParent(), nullptr);
    EXPECT_FALSE (dialog.onResult);
    EXPECT_TRUE (behind.hasKeyboardFocus (false));

    // A second Return has no dialog to reach, so the results stay a single 2.
    pressKey (window, juce::KeyPress (juce::KeyPress::returnKey));
    pumpMessages (50);
    EXPECT_EQ (results, std::vector<int> { 2 });
}

TEST_F (DialogShown, AClickReportsItsIndexOnce)
{
    RecordingDialog dialog;
    std::vector<int> results;
    dialog.setContent ("Question", "Which one?", { "One", "Two" }, {});
    dialog.show (parent, [&] (int i) { results.push_back (i); });
    auto& first = dialog.dialogButtons[0];
    Mouse::click (first, Mouse::centre (first));
    EXPECT_EQ (results, std::vector<int> { 0 });
    EXPECT_FALSE (dialog.isShowing());

    // Shown again without a new callback: the press reaches only the hook, and the dialog stays.
    dialog.show (parent);
    // Without a callback the press reaches only buttonPressed and the dialog stays shown, so the
    // test dismisses it itself.
    Mouse::click (first, Mouse::centre (first));
    EXPECT_EQ (results, std::vector<int> { 0 });
    EXPECT_EQ (dialog.pressed, (std::vector<int> { 0, 0 }));
    EXPECT_TRUE (dialog.isShowing());
    dialog.dismiss();
}

TEST_F (DialogShown, ACallbackThatShowsTheDialogAgainKeepsItsNewCallback)
{
    Kest::ModalDialog dialog ("First", "Go on?", { "Yes" });
    std::vector<juce::String> calls;
    dialog.show (parent, [&] (int)
    {
        calls.push_back ("first");
        // The callback shows the dialog again with new content and a new callback; onResult must
        // hold the new one after the first press returns, so the second press reports "second 1".
        dialog.setContent ("Second", "Sure?", { "Yes", "No" }, {});
        dialog.show (parent, [&] (int i) { calls.push_back ("second " + juce::String (i)); });
    });

    Mouse::click (dialog.dialogButtons[0], Mouse::centre (dialog.dialogButtons[0]));
    ASSERT_TRUE (dialog.isShowing());
    EXPECT_TRUE (dialog.onResult);
    Mouse::click (dialog.dialogButtons[1], Mouse::centre (dialog.dialogButtons[1]));
    EXPECT_EQ (calls, (std::vector<juce::String> { "first", "second 1" }));
    EXPECT_FALSE (dialog.isShowing());
}

TEST_F (DialogShown, ADialogKeptAliveByItsCallbackIsReleasedAfterThePress)
{
    for (const bool byKey : { false, true })
    {
        SCOPED_TRACE (byKey ? "Return" : "click");
        int answered = -1;
        std::weak_ptr<Kest::ModalDialog> watch;
        {
            auto dialog = std::make_shared<Kest::ModalDialog> ("Error", "Can not connect to *example.com*.",
                                                              juce::StringArray { "Retry", "OK" });
            watch = dialog;
            // Once the block ends the callback's captured shared_ptr is the only owner; the dialog
            // must drop its callback after a click or a Return for the pointer to expire.
            dialog->show (parent, [dialog, &answered] (int i) { answered = i; });
        }
        ASSERT_FALSE (watch.expired());
        auto* dialog = watch.lock().get(); // the lock is released at once: the callback holds the dialog

        if (byKey)
        {
            pressKey (window, juce::KeyPress (juce::KeyPress::returnKey));
        }
        else
        {
            auto& ok = dialog->dialogButtons[1];
            Mouse::click (ok, Mouse::centre (ok));
        }
        EXPECT_TRUE (pumpUntil ([&] { return watch.expired(); }, 10000));
        EXPECT_EQ (answered, 1);
        EXPECT_TRUE (Kest::Modal::getOpenModals().isEmpty());
        // After the release no modal is open and the parent is back to one child.
        EXPECT_EQ (parent.getNumChildComponents(), 1);
    }
}

TEST_F (DialogShown, TheFirstFocusableExtraTakesTheFocus)
{
    Kest::ModalDialog dialog ("Move", "Where to?", { "OK" });
    auto* spacer = dialog.addSpacer (10);
    auto* disabled = dialog.addComboBox ("off", { "a" }, 200, 30);
    disabled->setEnabled (false);
    auto* box = dialog.addComboBox ("drive", { "C:", "D:" }, 200, 30);
    disabled->setWantsKeyboardFocus (true);
    box->setWantsKeyboardFocus (true);
    // The focus goes past the spacer and the disabled combo box to the first extra that is enabled
    // and wants keyboard focus.
    dialog.show (parent);
    EXPECT_FALSE (spacer->hasKeyboardFocus (true));
    EXPECT_TRUE (box->hasKeyboardFocus (true));
    dialog.dismiss();
}

TEST_F (DialogShown, TheFocusTakenBackFromTheWindowGoesToTheChosenExtra)
{
    // The window's activation can hand the focus to the window itself right after the dialog
    // gave it to its extra, before anyone has heard of either move.
    Kest::ModalDialog dialog ("Move", "Where to?", { "OK" });
    auto* box = dialog.addComboBox ("drive", { "C:", "D:" }, 200, 30);
    box->setWantsKeyboardFocus (true);
    dialog.show (parent);
    ASSERT_TRUE (box->hasKeyboardFocus (true));
    // As the program's main window does, this window takes the focus itself.
    auto& window = *parent.getTopLevelComponent();
    window.setWantsKeyboardFocus (true);
    window.grabKeyboardFocus();
    // After the window grabs the focus, the dialog must win it back for its chosen extra.
    EXPECT_TRUE (pumpUntil ([&] { return box->hasKeyboardFocus (true); }, 10000));
    window.setWantsKeyboardFocus (false);
    dialog.dismiss();
}

TEST_F (DialogShown, TabMovesTheFocusOnlyWithinTheDialog)
{
    Kest::ModalDialog dialog ("Question", "Which one?", { "One", "Two" });
    // focusAfterTabs records where 5 Tabs, then 5 Shift-Tabs, leave the focus; each stop must be
    // inside the dialog and together they must cover exactly its two buttons.
    dialog.show (showTabHost(), [] (int) {});
    for (const bool backwards : { false, true })
    {
        std::set<juce::Component*> reached;
        for (auto* component : focusAfterTabs (5, backwards))
        {
            EXPECT_TRUE (dialog.isParentOf (component)) << (component != nullptr ? component->getName() : "nothing");
            reached.insert (component);
        }
        EXPECT_EQ (reached, (std::set<juce::Component*> { &dialog.dialogButtons[0], &dialog.dialogButtons[1] }));
    }
    dialog.dismiss();
}

/** A dialog holding a markdown viewer (a history, the licences) gives the viewer the focus so that
    the keys scroll it; Return and Escape still reach the dialog as in any other dialog. */
TEST_F (DialogShown, ReturnAndEscapeGetPastAFocusedMarkdownViewer)
{
    juce::String longText;
    for (int i = 0; i < 200; ++i)
        longText << "* change " << i << "\n";

    for (const bool escape : { false, true })
    {
        SCOPED_TRACE (escape ? "Escape" : "Return");
        Kest::ModalDialog dialog ("Version History", "", { "OK" });
        auto* viewer = new Kest::MarkdownViewerComponent (longText);
        viewer->setSize (500, 300);
        dialog.addComponent (viewer, false);
        std::vector<int> results;
        dialog.show (parent, [&] (int i) { results.push_back (i); });
        // Pumping lets the viewer take the focus before it is checked.
        pumpMessages (100);
        ASSERT_TRUE (viewer->hasKeyboardFocus (true));

        // The keys that scroll stay with the viewer.
        EXPECT_TRUE (pressKey (window, juce::KeyPress (juce::KeyPress::downKey)));
        EXPECT_TRUE (pumpUntil ([viewer] { return viewer->getViewPositionY() > 0; }, 10000));
        // keysReceived counts keys reaching the parent, so Escape passing through shows as one
        // more.
        const int keysBefore = parent.keysReceived;

        pressKey (window, juce::KeyPress (escape ? juce::KeyPress::escapeKey : juce::KeyPress::returnKey));
        pumpMessages (50);
        // Escape does not answer the dialog; Return presses its only button, index 0, and closes
        // it.
        if (escape)
        {
            EXPECT_EQ (parent.keysReceived, keysBefore + 1) << "Escape goes on to what the dialog covers";
            EXPECT_TRUE (results.empty());
            dialog.dismiss();
        }
        else
        {
            EXPECT_EQ (results, std::vector<int> { 0 });
            EXPECT_FALSE (dialog.isShowing());
        }
    }
}
