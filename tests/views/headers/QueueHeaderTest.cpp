// The queue header in a window of its own: what shows with which queue, its layout, and its
// cancel button against the real product manager, asking through a recording host.
#include "tests/views/headers/HeaderTestSupport.h"

#include "views/headers/QueueHeader.h"

using namespace Kest::Test;

namespace
{
// The first product is added not installed and is the one every test downloads; the second is
// installed and is used only for the verification case.
constexpr int firstId = 100, secondId = 101;

class QueueHeaderFixture : public HeaderFixture
{
protected:
    void TearDown() override
    {
        // Destroys the header before the base fixture tears down, because it was built on that
        // fixture's host, manager and formatter.
        header = nullptr;
        HeaderFixture::TearDown();
    }

    // Each call opens the fixture with the given confirmation setting and adds both products
    // before building the header, then places it 700 wide. The layout test's expected bounds are
    // for that width.
    GUI_QueueHeader& makeHeader (bool confirmDestructive = true)
    {
        open (confirmDestructive);
        add (firstId, "exp", product::InstallState::NotInstalled);
        add (secondId, "exp", product::InstallState::Installed);
        header = std::make_unique<GUI_QueueHeader> (host, manager(), progressFormatter);
        return place (header, 700);
    }

    /** Queues a download of the first product and lets the formatter tell its views. */
    void queueDownload()
    {
        manager().download (firstId, false);
        // The update is what pushes the new queue state to the registered views, so visibility
        // checks only hold after it.
        progressFormatter.update();
        ASSERT_TRUE (downloadQueued (firstId));
    }

    // Rendering checks the strip where the figures are drawn. At width 700 it spans x 132 to 608
    // (700 - 224 = 476 wide) and is 26 tall.
    bool figuresDrawn() { return hasDrawing (render (*header), { 132, 0, header->getWidth() - 224, 26 }); }

    // Held by pointer so a test can destroy the header mid-test and check what still happens
    // without it.
    std::unique_ptr<GUI_QueueHeader> header;
};
} // namespace

TEST_F (QueueHeaderFixture, ConstructedAsTheQueueAreaExpectsIt)
{
    auto& h = makeHeader();
    EXPECT_EQ (h.getHeight(), 40);
    EXPECT_EQ (h.getTitle(), "queue");
    EXPECT_EQ (h.getDescription(), "queue");
    EXPECT_TRUE (h.isFocusContainer());
    EXPECT_EQ (h.title.getText(), "Queue");
    EXPECT_EQ (h.title.getName(), "Queue");
    EXPECT_EQ (h.cancelButton.getName(), "Cancel");
    EXPECT_EQ (h.progressBar.trackColour, juce::Colour (0xb2000000));
    EXPECT_EQ (h.cancelButton.foregroundColour, juce::Colour (0xffff662a));
    EXPECT_EQ (h.cancelButton.backgroundColour, juce::Colour (0x00000000));
    // The header registers itself with the formatter exactly once on construction.
    EXPECT_EQ (progressFormatter.views.count (&h), 1u);
}

TEST_F (QueueHeaderFixture, LaysOutTitleBarAndCancelButton)
{
    auto& h = makeHeader();
    EXPECT_EQ (h.title.getBounds(), juce::Rectangle<int> (0, 0, 471, 40));
    EXPECT_EQ (h.progressBar.getBounds(), juce::Rectangle<int> (130, 28, 480, 4));
    EXPECT_EQ (h.cancelButton.getBounds(), juce::Rectangle<int> (593, 11, 13, 13));
}

TEST_F (QueueHeaderFixture, EmptyQueueShowsOnlyTheTitle)
{
    auto& h = makeHeader();
    progressFormatter.update();
    EXPECT_TRUE (h.title.isVisible());
    EXPECT_FALSE (h.progressBar.isVisible());
    EXPECT_FALSE (h.cancelButton.isVisible());
    EXPECT_FALSE (figuresDrawn());
}

// A queued verification on its own leaves the bar, cancel button and figures hidden; only
// downloads show them.
TEST_F (QueueHeaderFixture, VerificationsAloneShowNoFigures)
{
    auto& h = makeHeader();
    manager().verifyProduct (secondId, true, false);
    progressFormatter.update();
    ASSERT_TRUE (manager().isQueuedForVerify (secondId));
    EXPECT_FALSE (h.progressBar.isVisible());
    EXPECT_FALSE (h.cancelButton.isVisible());
    EXPECT_FALSE (figuresDrawn());
}

TEST_F (QueueHeaderFixture, QueuedDownloadShowsFiguresBarAndCancelButton)
{
    auto& h = makeHeader();
    queueDownload();
    EXPECT_TRUE (h.progressBar.isVisible());
    EXPECT_TRUE (h.cancelButton.isVisible());
    // The bar shows the formatter's own progress value rather than a copy it computes.
    EXPECT_EQ (h.progressBar.progress, progressFormatter.progress);
    EXPECT_TRUE (figuresDrawn());
}

TEST_F (QueueHeaderFixture, GoneHeaderIsNoLongerRefreshed)
{
    makeHeader();
    auto* address = header.get();
    // Destroying the header must take it out of the formatter's views. The update afterwards then
    // reaches no dead view.
    header = nullptr;
    EXPECT_EQ (progressFormatter.views.count (address), 0u);
    progressFormatter.update();
}

//==============================================================================
namespace
{
// The first five fields set up a case: shift on the click, a queue paused beforehand, the
// confirmation setting and the answer. The rest are the expected outcomes.
struct CancelCase
{
    const char* name;
    bool shift;
    bool pausedBefore;
    bool confirmDestructive;
    int answer;          // the button pressed when asked; -1: none
    bool asked;
    bool pausedWhileAsked;
    bool pausedAfter;
    bool stillQueued;
};

// Lets the test framework print a case by its name in failure messages.
void PrintTo (const CancelCase& c, std::ostream* os) { *os << c.name; }

class QueueHeaderCancel : public QueueHeaderFixture,
                          public ::testing::WithParamInterface<CancelCase>
{
};
} // namespace

TEST_P (QueueHeaderCancel, PausesAsksAndStops)
{
    const auto& c = GetParam();
    auto& h = makeHeader (c.confirmDestructive);
    queueDownload();
    if (c.pausedBefore)
        manager().pause();

    Mouse::click (h.cancelButton, Mouse::centre (h.cancelButton), juce::ModifierKeys (c.shift ? juce::ModifierKeys::shiftModifier : 0));
    // Modifier state is global, so the shift from this click is cleared before the question and
    // the later checks run.
    juce::ModifierKeys::currentModifiers = {};
    const auto asked = questionAsked();
    // A question counts as asked only when its title is "Cancel"; any other title fails the cases
    // that expect one.
    EXPECT_EQ (asked == "Cancel", c.asked);
    if (c.asked)
    {
        EXPECT_EQ (host.questions.back().text, "Stop all downloads?");
        EXPECT_EQ (host.questions.back().buttons, " Continue | Stop ");
        EXPECT_EQ (host.questions.back().settingsKey, "/confirmDestructive");
        // While the question is open the queue stays paused.
        EXPECT_EQ (manager().isPaused(), c.pausedWhileAsked);
        press (c.answer);
    }
    EXPECT_EQ (manager().isPaused(), c.pausedAfter);
    EXPECT_EQ (downloadQueued (firstId), c.stillQueued);
}

// Take ShiftPausesWithoutAsking: shift is set, nothing is paused and confirmation is on. No
// question comes, the queue ends paused and the download stays queued. With the queue already
// paused, shift resumes it instead.
INSTANTIATE_TEST_SUITE_P (
    Cases, QueueHeaderCancel,
    ::testing::Values (
        CancelCase { "ContinueResumes", false, false, true, 0, true, true, false, true },
        CancelCase { "StopResumesAndCancelsAll", false, false, true, 1, true, true, false, false },
        CancelCase { "WithoutConfirmationStopsAtOnce", false, false, false, -1, false, false, false, false },
        CancelCase { "ShiftPausesWithoutAsking", true, false, true, -1, false, false, true, true },
        CancelCase { "ShiftResumesAPausedQueue", true, true, true, -1, false, false, false, true }),
    [] (const auto& info) { return std::string (info.param.name); });

// The header pauses the queue while asking. An unanswered question that is dropped must undo that
// pause and cancel nothing.
TEST_F (QueueHeaderFixture, DroppedStopQuestionResumesTheQueue)
{
    auto& h = makeHeader();
    queueDownload();
    Mouse::click (h.cancelButton, Mouse::centre (h.cancelButton));
    ASSERT_EQ (questionAsked(), "Cancel");
    ASSERT_TRUE (manager().isPaused());

    // A newer question (an error of the product manager, say) replaces it unanswered.
    ASSERT_TRUE (host.drop());
    EXPECT_FALSE (manager().isPaused());
    EXPECT_TRUE (downloadQueued (firstId));
}

// The answer is applied through the manager even after the header that asked is gone, so Stop
// still unpauses and empties the queue.
TEST_F (QueueHeaderFixture, AnswerAfterTheHeaderIsGoneStillApplies)
{
    auto& h = makeHeader();
    queueDownload();
    Mouse::click (h.cancelButton, Mouse::centre (h.cancelButton));
    ASSERT_EQ (questionAsked(), "Cancel");
    header = nullptr; // a catalogue reload rebuilds the views
    press (1);
    EXPECT_FALSE (manager().isPaused());
    EXPECT_FALSE (downloadQueued (firstId));
}
