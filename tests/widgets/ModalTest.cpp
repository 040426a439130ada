#include "tests/widgets/ModalTestSupport.h"

#include "modules/widgets/ImageEffects.h"
#include "modules/widgets/dialogs/Modal.h"
#include "modules/widgets/dialogs/ModalDialog.h"
#include "modules/widgets/dialogs/ModalLogin.h"
#include "modules/platform/WindowEvents.h"
#include "tests/support/OtherXClient.h"
#include "tests/support/PostedMessages.h"
#include "tests/support/ThreadWaits.h"

#include <functional>

using namespace Kest::Test;

namespace
{
/** A base panel of a fixed size. */
struct Panel : public Kest::Modal
{
    explicit Panel (int w = 600, int h = 400) { setSize (w, h); }
};

struct RowCase
{
    const char* name;
    int panelWidth, panelHeight;
    juce::BorderSize<int> insets;
    int buttonMargin;
    std::vector<int> buttonHeights;
    juce::Rectangle<int> row; // expected union of the buttons
};

void PrintTo (const RowCase& c, std::ostream* out) { *out << c.name; }

class ModalRow : public ::testing::TestWithParam<RowCase>
{
};
} // namespace

TEST_P (ModalRow, IsPlacedAlongTheBottomOfItsArea)
{
    const auto& c = GetParam();
    Panel panel (c.panelWidth, c.panelHeight);
    panel.insets = c.insets;
    panel.buttonMargin = c.buttonMargin;
    std::vector<std::unique_ptr<juce::TextButton>> buttons;
    for (int h : c.buttonHeights)
    {
        auto& b = *buttons.emplace_back (std::make_unique<juce::TextButton>());
        b.setSize (0, h);
        panel.addAndMakeVisible (b);
        panel.buttons.add (&b);
    }
    panel.resized();

    auto row = buttons.front()->getBounds();
    for (auto& b : buttons)
        row = row.getUnion (b->getBounds());
    EXPECT_EQ (row, c.row);

    const int n = (int) buttons.size();
    const float share = (float) (c.row.getWidth() - 11 * (n - 1)) / (float) n;
    for (int i = 0; i < n; ++i)
    {
        auto& b = *buttons[(size_t) i];
        EXPECT_EQ (b.getHeight(), c.row.getHeight()) << i;
        EXPECT_NEAR (b.getWidth(), share, 1.5) << i;
        if (i > 0)
        {
            EXPECT_NEAR (b.getX() - buttons[(size_t) i - 1]->getRight(), 11, 1.5) << i;
        }
        EXPECT_EQ ((bool) b.getProperties()["defaultButton"], i == n - 1) << i;
    }
}

INSTANTIATE_TEST_SUITE_P (
    Geometry, ModalRow,
    ::testing::Values (
        RowCase { "one button centred in the default insets", 1013, 480, { 160, 60, 60, 60 }, -1, { 29 }, { 423, 391, 166, 29 } },
        RowCase { "two buttons", 1013, 480, { 160, 60, 60, 60 }, -1, { 29, 29 }, { 335, 391, 343, 29 } },
        RowCase { "four buttons wider than the area share it", 620, 400, { 160, 60, 60, 60 }, -1, { 29, 29, 29, 29 }, { 60, 311, 500, 29 } },
        RowCase { "the first button decides the height", 1013, 480, { 160, 60, 60, 60 }, -1, { 35, 80, 10 }, { 246, 385, 520, 35 } },
        RowCase { "a button margin replaces the insets", 800, 400, { 160, 60, 60, 60 }, 36, { 35, 35 }, { 228, 329, 343, 35 } },
        RowCase { "a row taller than its area is cut to it", 600, 200, { 160, 60, 20, 60 }, -1, { 29 }, { 217, 160, 166, 20 } }),
    [] (const auto& info) { return juce::String (info.param.name).replaceCharacter (' ', '_').toStdString(); });

TEST (Modal, WithoutButtonsSetsNoDefaultButtonProperty)
{
    Panel panel;
    juce::TextButton stray;
    panel.addAndMakeVisible (stray);
    panel.resized();
    EXPECT_FALSE (stray.getProperties().contains ("defaultButton"));
}

TEST (Modal, IsAFocusableDialogWithoutFocusRing)
{
    Panel panel;
    EXPECT_TRUE (panel.getWantsKeyboardFocus());
    EXPECT_FALSE ((bool) panel.getProperties().getWithDefault ("enableFocusHighlighter", true));
    EXPECT_EQ (panel.getParentComponent(), &panel.wrapper);
    EXPECT_TRUE (panel.wrapper.isOpaque());
}

TEST (Modal, DrawsOnlyThroughAToolkitLookAndFeel)
{
    Panel panel (200, 150);
    juce::LookAndFeel_V4 plain;
    panel.setLookAndFeel (&plain);
    EXPECT_EQ (inkCount (render (panel)), 0);

    Kest::LookAndFeel toolkit;
    panel.setLookAndFeel (&toolkit);
    EXPECT_TRUE (near (render (panel).getPixelAt (100, 130), panel.backgroundColour));
    panel.setLookAndFeel (nullptr);
}

//==============================================================================
using ModalShown = PanelWindowFixture;

TEST_F (ModalShown, CoversTheParentAndTakesTheFocus)
{
    Panel panel;
    panel.show (parent);

    EXPECT_EQ (panel.getParent(), &parent);
    EXPECT_EQ (panel.wrapper.getParentComponent(), &parent);
    EXPECT_EQ (parent.getChildComponent (parent.getNumChildComponents() - 1), &panel.wrapper);
    EXPECT_EQ (panel.wrapper.getBounds(), parent.getLocalBounds());
    EXPECT_EQ (panel.getBounds().getCentre(), parent.getLocalBounds().getCentre());
    EXPECT_TRUE (panel.isShowing());
    EXPECT_TRUE (panel.hasKeyboardFocus (false));
    EXPECT_EQ (Kest::Modal::getOpenModals(), juce::Array<Kest::Modal*> { &panel });

    // Shown again: on top once more, listed once.
    juce::Component later;
    parent.addAndMakeVisible (later);
    panel.show (parent);
    EXPECT_EQ (parent.getChildComponent (parent.getNumChildComponents() - 1), &panel.wrapper);
    EXPECT_EQ (Kest::Modal::getOpenModals().size(), 1);

    panel.dismiss();
    EXPECT_EQ (panel.getParent(), nullptr);
    EXPECT_EQ (panel.wrapper.getParentComponent(), nullptr);
    EXPECT_FALSE (panel.wrapper.background.isValid());
    EXPECT_TRUE (Kest::Modal::getOpenModals().isEmpty());
    panel.dismiss(); // harmless when not shown
}

TEST_F (ModalShown, PaintsTheParentBlurredAndTintedBehindThePanel)
{
    Panel panel;
    panel.show (parent);
    const auto& background = panel.wrapper.background;
    ASSERT_TRUE (background.isValid());
    EXPECT_EQ (background.getBounds(), parent.getLocalBounds());
    // Red under rgb(48, 48, 56) at alpha 0.5; the panel itself is not in the snapshot.
    const auto expected = juce::Colours::red.overlaidWith (juce::Colour (0x80303038));
    EXPECT_TRUE (near (background.getPixelAt (600, 400), expected, 3)) << background.getPixelAt (600, 400).toString();

    // The shadow darkens the cover just below the panel, not far from it.
    const auto drawn = render (panel.wrapper);
    const auto below = drawn.getPixelAt (600, panel.getBottom() + 12);
    const auto far = drawn.getPixelAt (600, 790);
    EXPECT_LT (below.getBrightness(), far.getBrightness());
    EXPECT_TRUE (near (far, expected, 3));
}

namespace
{
/** A parent with detail a blur must keep in the same proportions: hairlines on the edges and
    inside, stripes, a checkerboard and text. */
struct DetailedParent : public PanelParent
{
    void paint (juce::Graphics& g) override
    {
        g.fillAll (juce::Colour (0xff1b2129));
        for (int x = 0; x < getWidth(); x += 3)
        {
            g.setColour (x % 2 == 0 ? juce::Colours::white : juce::Colour (0xfffc8152));
            g.fillRect (x, 0, 1, 150);
        }
        g.setColour (juce::Colours::white);
        for (int y = 150; y < 300; y += 8)
            for (int x = (y / 8) % 2 * 8; x < getWidth(); x += 16)
                g.fillRect (x, y, 8, 8);
        for (int i = 0; i < 16; ++i)
        {
            g.setFont (10.0f + (float) i);
            g.drawText ("Sound sets load in the background", 10, 300 + i * 24, 900, 24, juce::Justification::left);
        }
        g.drawRect (getLocalBounds(), 1);
    }
};
} // namespace

TEST_F (ModalShown, AWideBlurLooksTheSameForAFractionOfTheWork)
{
    // What the snapshot looks like blurred at full size.
    DetailedParent detailed;
    window.addAndMakeVisible (detailed);
    detailed.setBounds (window.getLocalBounds());
    auto expected = detailed.createComponentSnapshot (detailed.getLocalBounds(), true, 1.0f);
    Kest::applyStackBlur (expected, 20);
    {
        juce::Graphics g (expected);
        g.fillAll (juce::Colour (0x80303038));
    }

    Panel panel;
    const auto before = Kest::getStackBlurPixelCount();
    panel.show (detailed);
    const auto showing = Kest::getStackBlurPixelCount() - before;
    const auto& background = panel.wrapper.background;
    ASSERT_EQ (background.getBounds(), detailed.getLocalBounds());
    int worst = 0;
    for (int y = 0; y < background.getHeight(); ++y)
        for (int x = 0; x < background.getWidth(); ++x)
        {
            const auto a = background.getPixelAt (x, y), b = expected.getPixelAt (x, y);
            worst = juce::jmax (worst, std::abs (a.getRed() - b.getRed()), std::abs (a.getGreen() - b.getGreen()),
                                std::abs (a.getBlue() - b.getBlue()));
        }
    EXPECT_LE (worst, 3) << "no channel of the cover's background differs by more than a level or two";
    EXPECT_LT (showing, (juce::int64) detailed.getWidth() * detailed.getHeight() / 3)
        << "the blur worked on about a quarter of the parent's pixels";

    // The shadow is made at the first paint; painting again, or painting only a part of the
    // cover as a repaint inside the panel does, makes none.
    render (panel.wrapper);
    const auto painted = Kest::getStackBlurPixelCount();
    render (panel.wrapper);
    {
        juce::Image part (juce::Image::ARGB, 100, 100, true);
        juce::Graphics g (part);
        g.setOrigin (-panel.getPosition());
        panel.wrapper.paintEntireComponent (g, false);
    }
    EXPECT_EQ (Kest::getStackBlurPixelCount(), painted);

    // A panel of another size makes its own.
    panel.setSize (500, 300);
    render (panel.wrapper);
    EXPECT_GT (Kest::getStackBlurPixelCount(), painted);
    panel.dismiss();
}

/** A parent that is transparent but for a square on its left or its right. */
struct HalfPainted : juce::Component
{
    void paint (juce::Graphics& g) override
    {
        g.setColour (juce::Colours::orange);
        g.fillRect (left ? 10 : getWidth() - 110, 10, 100, 100);
    }
    bool left = true;
};

/** Tells whether a picture's pixels were freed. */
struct PixelsWatch : juce::ImagePixelData::Listener
{
    explicit PixelsWatch (juce::ImagePixelData* watched) : pixels (watched) { pixels->listeners.add (this); }
    ~PixelsWatch() override
    {
        if (! freed)
            pixels->listeners.remove (this);
    }
    void imageDataChanged (juce::ImagePixelData*) override {}
    void imageDataBeingDeleted (juce::ImagePixelData*) override { freed = true; }

    juce::ImagePixelData* pixels;
    bool freed = false;
};

TEST_F (ModalShown, TheNextPanelOverTheParentPaintsItsCoverInTheLastOnesPictureWithNothingLeftOfIt)
{
    HalfPainted half;
    window.addAndMakeVisible (half);
    half.setBounds (0, 0, 433, 257); // a size of its own: no other test leaves pictures of it
    half.left = false;

    Panel first (200, 100);
    first.show (half);
    const auto expected = first.wrapper.background.createCopy();
    PixelsWatch watch (first.wrapper.background.getPixelData());
    first.dismiss();
    EXPECT_FALSE (first.wrapper.background.isValid());

    // Another panel over the parent painted otherwise, then one over it painted as at first.
    half.left = true;
    Panel second (200, 100);
    second.show (half);
    second.dismiss();
    half.left = false;
    Panel third (200, 100);
    third.show (half);

    EXPECT_FALSE (watch.freed) << "the picture was kept";
    ASSERT_FALSE (watch.freed);
    EXPECT_EQ (third.wrapper.background.getPixelData(), watch.pixels) << "and painted in again";
    int differing = 0;
    for (int y = 0; y < expected.getHeight(); ++y)
        for (int x = 0; x < expected.getWidth(); ++x)
            differing += third.wrapper.background.getPixelAt (x, y) != expected.getPixelAt (x, y) ? 1 : 0;
    EXPECT_EQ (differing, 0) << "nothing of the square on the left stayed";
    third.dismiss();
}

TEST_F (ModalShown, AnOpaqueOverlayReplacesTheSnapshot)
{
    Panel panel;
    panel.setBackgroundEffect (juce::Colour (0xff101820), 0);
    panel.show (parent);
    EXPECT_FALSE (panel.wrapper.background.isValid());
    EXPECT_EQ (panel.wrapper.blurRadius, 0);
    EXPECT_TRUE (near (render (panel.wrapper).getPixelAt (2, 2), juce::Colour (0xff101820)));
}

TEST_F (ModalShown, AParentWithoutAreaGivesNoSnapshot)
{
    juce::Component empty;
    parent.addAndMakeVisible (empty);
    Panel panel;
    panel.show (empty);
    EXPECT_FALSE (panel.wrapper.background.isValid());
    EXPECT_TRUE (panel.wrapper.getBounds().isEmpty());
    render (panel.wrapper); // the shadow alone, no snapshot
    panel.dismiss();
}

TEST_F (ModalShown, ResizingTheParentRecapturesAndRecentresMovingDoesNot)
{
    Panel panel;
    panel.show (parent);
    const auto* firstSnapshot = panel.wrapper.background.getPixelData();

    parent.setTopLeftPosition (5, 5);
    EXPECT_EQ (panel.wrapper.background.getPixelData(), firstSnapshot);

    parent.setBounds (0, 0, 1000, 700);
    EXPECT_EQ (panel.wrapper.background.getBounds(), juce::Rectangle<int> (0, 0, 1000, 700));
    EXPECT_EQ (panel.wrapper.getBounds(), juce::Rectangle<int> (0, 0, 1000, 700));
    EXPECT_EQ (panel.getBounds().getCentre(), juce::Point<int> (500, 350));
    EXPECT_TRUE (panel.hasKeyboardFocus (false));
}

TEST_F (ModalShown, ShownOverAnotherParentLeavesTheFirst)
{
    juce::Component second;
    window.addAndMakeVisible (second);
    second.setBounds (0, 0, 900, 600);
    Panel panel;
    panel.show (parent);
    panel.show (second);
    EXPECT_EQ (panel.wrapper.getParentComponent(), &second);

    parent.setSize (1100, 700); // no longer listened to
    EXPECT_EQ (panel.wrapper.background.getBounds(), second.getLocalBounds());
    EXPECT_EQ (panel.wrapper.getBounds(), second.getLocalBounds());
    panel.dismiss();
}

TEST_F (ModalShown, GivesTheFocusBackOnceNoPanelStaysOpen)
{
    Panel first, second (300, 200);
    first.show (parent);
    second.show (parent);
    EXPECT_TRUE (second.hasKeyboardFocus (false));
    EXPECT_EQ (second.focusBeforeShow.get(), nullptr);

    // The first one closes while the second stays: the focus stays with the panels.
    first.dismiss();
    EXPECT_FALSE (behind.hasKeyboardFocus (false));
    EXPECT_TRUE (second.hasKeyboardFocus (false));

    second.dismiss();
    EXPECT_TRUE (behind.hasKeyboardFocus (false));
}

TEST_F (ModalShown, TheSecondPanelClosingFirstLeavesTheFocusWithTheFirst)
{
    Panel first, second (300, 200);
    first.show (parent);
    second.show (parent);
    second.dismiss();
    EXPECT_TRUE (first.hasKeyboardFocus (false));
    first.dismiss();
    EXPECT_TRUE (behind.hasKeyboardFocus (false));
}

TEST_F (ModalShown, AGoneFocusOwnerGetsNothingBack)
{
    auto other = std::make_unique<FocusableButton>();
    parent.addAndMakeVisible (*other);
    other->setBounds (200, 20, 100, 30);
    other->grabKeyboardFocus();
    Panel panel;
    panel.show (parent);
    other.reset();
    panel.dismiss();
    EXPECT_FALSE (panel.hasKeyboardFocus (true));
}

TEST_F (ModalShown, KeepsEveryKeyAndIgnoresClicksOutside)
{
    Panel panel;
    panel.show (parent);
    EXPECT_TRUE (pressKey (window, juce::KeyPress ('a')));
    EXPECT_TRUE (pressKey (window, juce::KeyPress (juce::KeyPress::escapeKey)));
    EXPECT_EQ (parent.keysReceived, 0);

    Mouse::click (behind, Mouse::centre (behind)); // lands on the cover
    EXPECT_EQ (behind.clicks, 0);
    EXPECT_TRUE (panel.isShowing());
}

TEST_F (ModalShown, IsADialogForAccessibility)
{
    Panel panel;
    panel.show (parent);
    auto* handler = panel.getAccessibilityHandler();
    ASSERT_NE (handler, nullptr);
    EXPECT_EQ (handler->getRole(), juce::AccessibilityRole::dialogWindow);
    EXPECT_EQ (handler->getValueInterface(), nullptr);
    EXPECT_EQ (handler->getTableInterface(), nullptr);
}

TEST_F (ModalShown, ADeletedParentDetachesThePanel)
{
    auto host = std::make_unique<juce::Component>();
    parent.addAndMakeVisible (*host);
    host->setBounds (0, 0, 800, 600);
    Panel panel;
    panel.show (*host);
    host.reset();

    EXPECT_EQ (panel.getParent(), nullptr);
    EXPECT_EQ (panel.wrapper.getParentComponent(), nullptr);
    EXPECT_FALSE (Kest::Modal::getOpenModals().contains (&panel));
    panel.dismiss();
}

TEST_F (ModalShown, ADeletedPanelLeavesItsParent)
{
    auto panel = std::make_unique<Panel>();
    panel->show (parent);
    const int children = parent.getNumChildComponents();
    panel.reset();
    EXPECT_EQ (parent.getNumChildComponents(), children - 1);
    EXPECT_TRUE (Kest::Modal::getOpenModals().isEmpty());
    parent.setSize (1000, 700); // nobody listens any more
}

TEST_F (ModalShown, ChildrenTheParentAddsOrRaisesLaterStayUnderTheCover)
{
    struct Case
    {
        const char* name;
        bool childBefore; // a child of the parent already when the panels show
        std::function<void (juce::Component& parent, FocusableButton& child)> bringIn;
    };
    const Case cases[] = {
        { "added", false, [] (juce::Component& p, FocusableButton& c) { p.addAndMakeVisible (c); } },
        { "added at the top index", false, [] (juce::Component& p, FocusableButton& c) { p.addAndMakeVisible (c, p.getNumChildComponents()); } },
        { "added always on top", false, [] (juce::Component& p, FocusableButton& c) { c.setAlwaysOnTop (true); p.addAndMakeVisible (c); } },
        { "brought to the front", true, [] (juce::Component&, FocusableButton& c) { c.toFront (false); } },
        { "made always on top", true, [] (juce::Component&, FocusableButton& c) { c.setAlwaysOnTop (true); } },
    };
    for (const auto& c : cases)
    {
        FocusableButton child;
        child.setBounds (300, 20, 120, 30); // off the panels, on the cover
        if (c.childBefore)
            parent.addAndMakeVisible (child, 0);

        Panel first, second (300, 200);
        first.show (parent);
        second.show (parent);
        c.bringIn (parent, child);

        const int n = parent.getNumChildComponents();
        EXPECT_EQ (parent.getChildComponent (n - 2), &first.wrapper) << c.name;
        EXPECT_EQ (parent.getChildComponent (n - 1), &second.wrapper) << c.name << ": the panel shown last on top";
        Mouse::click (child, Mouse::centre (child));
        EXPECT_EQ (child.clicks, 0) << c.name;
        EXPECT_TRUE (second.isShowing()) << c.name;

        second.dismiss();
        first.dismiss();
        Mouse::click (child, Mouse::centre (child));
        EXPECT_EQ (child.clicks, 1) << c.name << ": uncovered once the panels are gone";
    }
}

TEST_F (ModalShown, APanelLargerThanItsCoverPaints)
{
    // A panel as wide as a name tens of thousands of characters long: its shadow is only
    // rendered where the cover is.
    Panel panel (400000, 300);
    panel.show (parent);
    const auto drawn = render (panel.wrapper);
    EXPECT_TRUE (drawn.isValid());
    panel.dismiss();
}

//==============================================================================
namespace
{
/** Panels that show while another program has the keyboard focus. */
class PanelsWhileAway : public PanelWindowFixture
{
protected:
    void SetUp() override
    {
        // As the program does: focus events read while asking the display something are handled.
        Kest::Platform::handleEveryQueuedWindowEvent();
        PanelWindowFixture::SetUp();
        ASSERT_TRUE (other.isOpen());
        windowId = (unsigned long) (juce::pointer_sized_uint) window.getPeer()->getNativeHandle();
    }

    /** The user switches to the other program. */
    void goAway()
    {
        other.takeFocus();
        const bool away = pumpUntil ([this] { return ! window.getPeer()->isFocused() && focused() == nullptr; }, 10000);
        ASSERT_TRUE (away);
    }

    /** The user comes back to the window (a window manager's activation). The window is
        active, and the focus where `settled` wants it, at a time a loaded display decides: that
        is waited for (up to a time only a hang reaches), and then a while longer, as a late
        focus event could still move the focus. */
    void comeBack (const std::function<bool()>& settled = [] { return true; })
    {
        other.focusWindow (windowId);
        pumpUntil ([this, &settled] { return window.getPeer()->isFocused() && settled(); }, 10000);
        pumpMessages (400);
    }

    OtherXClient other;
    unsigned long windowId = 0;
};

struct AwayCase
{
    const char* name;
    // Run while the other program has the focus; returns what should have the focus once the
    // user is back.
    std::function<juce::Component* (juce::Component& parent)> run;
};
} // namespace

TEST_F (PanelsWhileAway, ShowingLeavesTheFocusWithTheOtherProgramUntilTheWindowIsActivated)
{
    Panel panel;
    Kest::ModalDialog dialog;
    Kest::ModalLogin login (1013);
    Panel later;

    const AwayCase cases[] = {
        { "a panel", [&] (juce::Component& p) -> juce::Component* {
             panel.show (p);
             return &panel;
         } },
        { "a dialog with a field", [&] (juce::Component& p) -> juce::Component* {
             dialog.setContent ("Choose", "Which one?", { "OK" }, {});
             auto* box = dialog.addComboBox ("which", { "this", "that" }, 200, 30);
             box->setWantsKeyboardFocus (true);
             dialog.show (p, [] (int) {});
             return box;
         } },
        { "the sign-in panel", [&] (juce::Component& p) -> juce::Component* {
             login.show (p);
             return &login.email.editor;
         } },
        { "the sign-in panel enabled again with an error", [&] (juce::Component& p) -> juce::Component* {
             login.setEnabled (false);
             login.setError ("Wrong password.");
             login.setEnabled (true);
             return &login.errorBox;
         } },
        { "a panel closing over the sign-in panel", [&] (juce::Component& p) -> juce::Component* {
             later.show (p);
             later.dismiss();
             return &login.errorBox;
         } },
    };

    for (const auto& c : cases)
    {
        goAway();
        auto* expected = c.run (parent);
        // A focus the panel asked for, now or in a message it posted, has reached the display.
        ASSERT_TRUE (Kest::Test::runPostedMessagesAndDisplayRequests());
        EXPECT_EQ (other.focusedWindow(), other.windowId()) << c.name << ": the other program keeps the focus";
        EXPECT_FALSE (window.getPeer()->isFocused()) << c.name;

        comeBack ([&] { return focused() == expected; });
        ASSERT_TRUE (window.getPeer()->isFocused()) << c.name;
        EXPECT_EQ (focused(), expected) << c.name << ": the panel takes the focus once the window is active";
    }

    // Closing the panels while away takes nothing from the other program either.
    goAway();
    login.dismiss();
    dialog.dismiss();
    panel.dismiss();
    ASSERT_TRUE (Kest::Test::runPostedMessagesAndDisplayRequests());
    EXPECT_EQ (other.focusedWindow(), other.windowId());
    comeBack ([this] { return focused() != nullptr && focused()->isShowing(); });
    ASSERT_NE (focused(), nullptr);
    EXPECT_TRUE (focused()->isShowing()) << "nothing hidden keeps the focus";
}

// Waiting for the window costs nothing while the user works in the other program: no timer
// ticks (the timer thread, which wakes for every tick of every timer, sleeps) and the desktop does
// not poll the pointer; the window's activation alone gives the focus.
TEST_F (PanelsWhileAway, AFocusWaitingForTheWindowRunsNoTimerAndIsGivenOnTheActivation)
{
    Panel panel;
    struct Case
    {
        const char* name;
        std::function<void()> before, whileAway; // run before the user switches away, and after
        juce::Component* expected;               // what has the focus once the user is back
    };
    const Case cases[] = {
        { "a panel shown", [] {}, [&] { panel.show (parent); }, &panel },
        { "the focus a panel closed gives back", [&] { panel.show (parent); }, [&] { panel.dismiss(); }, &behind },
    };

    const auto timerThreads = threadsNamed ("JUCE Timer");
    ASSERT_EQ (timerThreads.size(), 1u) << "the window's paints have run timers";
    const auto desktopPollsThePointer = []
    {
        // The desktop's timer, a private base, runs exactly while it has desktop-wide mouse listeners.
        return ((juce::Timer&) juce::Desktop::getInstance()).isTimerRunning();
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        behind.grabKeyboardFocus();
        c.before();
        goAway();
        c.whileAway();

        // The window paints what changed, then rests; a timer that keeps ticking keeps the thread
        // from ever resting this long.
        constexpr double restMs = 2000;
        auto switches = switchesOf (timerThreads.front());
        auto restStart = juce::Time::getMillisecondCounterHiRes();
        const bool rests = pumpUntil ([&]
        {
            const auto now = juce::Time::getMillisecondCounterHiRes();
            if (const auto seen = switchesOf (timerThreads.front()); seen != switches)
            {
                switches = seen;
                restStart = now;
            }
            return now - restStart >= restMs;
        });
        EXPECT_TRUE (rests) << "the timer thread keeps waking";
        EXPECT_FALSE (desktopPollsThePointer());
        EXPECT_EQ (other.focusedWindow(), other.windowId()) << "the other program keeps the focus";

        comeBack ([&] { return focused() == c.expected; });
        EXPECT_EQ (focused(), c.expected) << "the activation gives the focus";
        panel.dismiss();
    }
}

TEST_F (PanelsWhileAway, TheWaitingFocusIsGivenOnceAndThenTheUserDecides)
{
    Kest::ModalLogin login (1013);
    goAway();
    login.show (parent);
    pumpMessages (200);
    comeBack ([&] { return login.email.editor.hasKeyboardFocus (false); });
    ASSERT_TRUE (login.email.editor.hasKeyboardFocus (false));

    // Clicks move the focus as usual from then on; nothing pulls it back.
    Mouse::click (login.password.editor, Mouse::centre (login.password.editor));
    pumpMessages (300);
    EXPECT_TRUE (login.password.editor.hasKeyboardFocus (false));
    login.revealButton.triggerClick(); // a focus change of the program's own
    pumpMessages (300);
    EXPECT_TRUE (login.password.editor.hasKeyboardFocus (false));
    login.dismiss();
}
