// The dialog service of the main component: how requests are split, answered, shown, filled,
// replaced and dropped.
#include "tests/app/ShellTestSupport.h"

using namespace Kest::Test;

namespace
{
// Fixture for each dialog test: it opens the main window before the test and gathers the indices
// passed to dialog callbacks, so a test can compare the exact order of answers.
class DialogService : public ShellFixture
{
protected:
    // The default settings are used here. DialogConfirmation overrides this so that it can open
    // the window with its own settings text.
    void SetUp() override { openWindow(); }

    /** The callback's answers, in order. */
    std::function<void (int)> recordAnswers()
    {
        // Each call appends one index, so a callback that runs twice shows up as two entries. The
        // lambda captures the fixture, so it must not outlive the test.
        return [this] (int index) { answers.push_back (index); };
    }

    // Stays empty until a callback runs. Tests use that to tell "not answered yet" apart from
    // "answered with 0".
    std::vector<int> answers;
};

//==============================================================================
struct LabelCase
{
    // Used by PrintTo and by the instantiation's name generator. It must be unique within the
    // suite and contain only letters, digits or underscores to be a valid test name.
    const char* name;
    // The raw labels passed to showDialog, with a bar between each pair of labels.
    juce::String buttons;
    // The labels the dialog is expected to show after splitting and trimming.
    juce::StringArray shown;
};

// Lets gtest print a failing parameter by its case name instead of dumping the struct's bytes.
void PrintTo (const LabelCase& c, std::ostream* os) { *os << c.name; }

class DialogLabels : public DialogService,
                     public ::testing::WithParamInterface<LabelCase>
{
};
} // namespace

TEST_P (DialogLabels, ButtonsTextIsSplitAtBarsAndTrimmed)
{
    main().showDialog ("Title", "Text", GetParam().buttons, recordAnswers());
    // Checked before dialogShown on purpose: right after the call nothing may be showing yet,
    // because the request only takes effect once posted messages run.
    EXPECT_FALSE (dialog().isShowing()) << "a request is handled from the message loop";
    ASSERT_TRUE (dialogShown());

    EXPECT_EQ (dialog().buttonTexts, GetParam().shown);
    // juce::BorderSize takes top, left, bottom, right, so this is 120 above, 80 at each side and
    // 36 below.
    EXPECT_EQ (dialog().insets, juce::BorderSize<int> (120, 80, 36, 80));
    EXPECT_EQ (dialog().buttonMargin, 36);
    EXPECT_EQ (dialog().buttonHeight, 35);
    EXPECT_EQ (dialog().getParent(), &main());
    // Showing a dialog must not answer it. Only a press or an auto-answer calls the callback.
    EXPECT_TRUE (answers.empty());
}

// Each case traces one split. For example, "Continue|" gives "Continue" plus an empty last label,
// while an empty string gives no buttons at all rather than one empty label.
INSTANTIATE_TEST_SUITE_P (
    Labels, DialogLabels,
    ::testing::Values (LabelCase { "One", "OK", { "OK" } },
                       LabelCase { "TwoWithSpaces", " Keep | Uninstall ", { "Keep", "Uninstall" } },
                       LabelCase { "NoSpaces", "Install required|Install all", { "Install required", "Install all" } },
                       LabelCase { "TrailingBarGivesEmptyLast", "Continue|", { "Continue", "" } },
                       LabelCase { "NoButtons", "", {} }),
    [] (const auto& info) { return std::string (info.param.name); });

//==============================================================================
namespace
{
struct AutoAnswerCase
{
    const char* name;
    juce::String buttons;
    // The index expected for the last button, which is the number of labels minus one: 1 label
    // gives 0, 2 labels give 1, and 0 labels give -1.
    int answer;
};

void PrintTo (const AutoAnswerCase& c, std::ostream* os) { *os << c.name; }

class DialogAutoAnswer : public DialogService,
                         public ::testing::WithParamInterface<AutoAnswerCase>
{
};
} // namespace

TEST_P (DialogAutoAnswer, AnswersWithTheLastButtonWithoutShowing)
{
    // The fifth argument asks for an auto-answer: the last button is chosen without the dialog
    // ever being shown.
    main().showDialog ("Title", "Text", GetParam().buttons, recordAnswers(), true);
    EXPECT_TRUE (answers.empty()) << "answered from the message loop, not inside the call";
    ASSERT_TRUE (runPostedMessages());

    // Exactly one call with exactly that index; a second call would add a second entry.
    EXPECT_EQ (answers, std::vector<int> { GetParam().answer });
    EXPECT_FALSE (dialog().isShowing());
}

INSTANTIATE_TEST_SUITE_P (AutoAnswer, DialogAutoAnswer,
                          ::testing::Values (AutoAnswerCase { "OneButton", "OK", 0 },
                                             AutoAnswerCase { "TwoButtons", " Continue | Stop ", 1 },
                                             AutoAnswerCase { "NoButtons", "", -1 }),
                          [] (const auto& info) { return std::string (info.param.name); });

//==============================================================================
namespace
{
struct ConfirmCase
{
    const char* name;
    // Settings text in JSON that the window is opened with, so the confirmation can read its key
    // from it.
    juce::String settings;
    // A path with a leading slash into the settings. The cases also try an empty path and nullptr,
    // where no setting is consulted.
    const char* key;
    // Whether the question is expected to be shown. If not, it is expected to be answered at once
    // with the last button.
    bool shown;
};

void PrintTo (const ConfirmCase& c, std::ostream* os) { *os << c.name; }

class DialogConfirmation : public DialogService,
                           public ::testing::WithParamInterface<ConfirmCase>
{
protected:
    // The settings must be in place before the window opens, because the confirmation consults the
    // window's settings.
    void SetUp() override { openWindow (GetParam().settings); }
};
} // namespace

TEST_P (DialogConfirmation, SettingsKeyMayAnswerTheQuestion)
{
    // Called statically with a component inside the main window.
    // OutsideTheMainWindowNothingIsAsked shows that a component outside it leads to no dialog.
    MainComponent::showConfirmationFor (&main().settingsFrame, "Cancel", "Stop downloading \"Pads\"?", " Continue | Stop ",
                                        recordAnswers(), GetParam().key);
    ASSERT_TRUE (runPostedMessages());

    // Only an explicit false skips the question. A missing key, an empty path or a null path all
    // show it.
    if (GetParam().shown)
    {
        ASSERT_TRUE (dialogShown());
        EXPECT_EQ (dialog().buttonTexts, (juce::StringArray { "Continue", "Stop" }));
        EXPECT_TRUE (answers.empty());
        Mouse::click (dialog().dialogButtons[0], Mouse::centre (dialog().dialogButtons[0]));
        EXPECT_EQ (answers, std::vector<int> { 0 });
    }
    else
    {
        EXPECT_FALSE (dialog().isShowing());
        // The skipped question is answered with its last button, "Stop" at index 1, the same
        // choice an auto-answer makes.
        EXPECT_EQ (answers, std::vector<int> { 1 });
    }
}

INSTANTIATE_TEST_SUITE_P (
    Confirmations, DialogConfirmation,
    ::testing::Values (ConfirmCase { "KeyFalse", R"({"confirmDestructive": false})", "/confirmDestructive", false },
                       ConfirmCase { "KeyTrue", R"({"confirmDestructive": true})", "/confirmDestructive", true },
                       ConfirmCase { "KeyMissing", "{}", "/confirmDestructive", true },
                       ConfirmCase { "NoKeyGiven", R"({"confirmDestructive": false})", "", true },
                       ConfirmCase { "NullKey", R"({"confirmDestructive": false})", nullptr, true }),
    [] (const auto& info) { return std::string (info.param.name); });

//==============================================================================
namespace
{
struct PlaceholderCase
{
    const char* name;
    juce::String text;
    // Pairs of a placeholder name, without braces, and the text that replaces it.
    MainComponent::Values values;
    juce::String expected;
};

void PrintTo (const PlaceholderCase& c, std::ostream* os) { *os << c.name; }

// No window fixture is needed, because fillPlaceholders is called statically on plain strings.
class DialogPlaceholders : public ::testing::TestWithParam<PlaceholderCase>
{
};
} // namespace

TEST_P (DialogPlaceholders, FilledInOnePassFromLeftToRight)
{
    EXPECT_EQ (MainComponent::fillPlaceholders (GetParam().text, GetParam().values), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P (
    Placeholders, DialogPlaceholders,
    ::testing::Values (
        PlaceholderCase { "Highlighted", "Install *{name}*?", { { "name", "Pads" } }, "Install *Pads*?" },
        PlaceholderCase { "EveryOccurrence", "{name} and {name}", { { "name", "Pads" } }, "Pads and Pads" },
        PlaceholderCase { "MissingStaysAsWritten", "needs {size}", { { "name", "Pads" } }, "needs {size}" },
        PlaceholderCase { "InsertedTextIsNotRescanned", "*{name}* needs *{size}*",
                          { { "name", "Pads {size}" }, { "size", "1.2 GB" } }, "*Pads {size}* needs *1.2 GB*" },
        PlaceholderCase { "ValueNamingItselfStays", "{name}", { { "name", "{name}{name}" } }, "{name}{name}" },
        PlaceholderCase { "CaseMatters", "{Name}", { { "name", "Pads" } }, "{Name}" },
        PlaceholderCase { "UnclosedBrace", "{na{name}", { { "name", "Pads" } }, "{naPads" },
        PlaceholderCase { "NoValues", "{name}", {}, "{name}" }),
    [] (const auto& info) { return std::string (info.param.name); });

TEST_F (DialogService, ShowsTheFilledTextButNotInTitleOrLabels)
{
    // Arguments in order: title, message, button labels, an empty callback, no auto-answer, then
    // the values. The test expects only the message to be filled.
    main().showDialog ("{name}", "Install all expansions for *{name}*?", "{name}", {}, false, { { "name", "Morva" } });
    ASSERT_TRUE (dialogShown());
    EXPECT_EQ (dialog().title, "{name}");
    EXPECT_EQ (dialog().message, "Install all expansions for *Morva*?");
    EXPECT_EQ (dialog().buttonTexts, juce::StringArray { "{name}" });
}

//==============================================================================
TEST_F (DialogService, PressedButtonIsReportedAfterTheDialogClosed)
{
    // Starts true, so that if the callback never runs, the check after the click fails instead of
    // passing by default.
    bool shownDuringCallback = true;
    main().showDialog ("Uninstall", "Sure?", " Keep | Uninstall ", [&] (int index)
    {
        answers.push_back (index);
        shownDuringCallback = dialog().isShowing();
    });
    ASSERT_TRUE (dialogShown());

    // Index 1 is "Uninstall", the second label after trimming.
    Mouse::click (dialog().dialogButtons[1], Mouse::centre (dialog().dialogButtons[1]));
    EXPECT_EQ (answers, std::vector<int> { 1 });
    // The callback saw the dialog already hidden, so the dialog closes before it reports the
    // press.
    EXPECT_FALSE (shownDuringCallback);
    EXPECT_FALSE (dialog().isShowing());
}

TEST_F (DialogService, ReturnPressesTheLastButton)
{
    main().showDialog ("Cancel", "Stop?", " Continue | Stop ", recordAnswers());
    ASSERT_TRUE (dialogShown());
    // The dialog takes the keys once the window is the active one, which a loaded display
    // makes it late.
    ASSERT_TRUE (activateWindowUntil ([this] { return dialog().hasKeyboardFocus (true); }, 10000));
    // The key is sent to the main component, not the dialog. It reaches the dialog only through
    // keyboard focus, which is why focus is awaited first.
    pressKey (main(), juce::KeyPress (juce::KeyPress::returnKey));
    pumpUntil ([this] { return ! answers.empty(); }, 10000); // the press is a posted click
    EXPECT_EQ (answers, std::vector<int> { 1 });
    EXPECT_FALSE (dialog().isShowing());
}

TEST_F (DialogService, CallbackMayAskTheNextQuestionAtOnce)
{
    main().showDialog ("First", "One", "OK", [this] (int)
    {
        // A new request made from inside the first callback; the click below must leave it showing
        // and not be closed by the first dialog's teardown.
        main().showDialog ("Second", "Two", " A | B ", recordAnswers());
    });
    ASSERT_TRUE (dialogShown());
    Mouse::click (dialog().dialogButtons[0], Mouse::centre (dialog().dialogButtons[0]));

    ASSERT_TRUE (dialogShown());
    EXPECT_EQ (dialog().title, "Second");
    Mouse::click (dialog().dialogButtons[0], Mouse::centre (dialog().dialogButtons[0]));
    // Only the second callback records answers, so a single 0 here comes from its button "A".
    EXPECT_EQ (answers, std::vector<int> { 0 });
}

TEST_F (DialogService, NewerRequestReplacesTheOpenOne)
{
    int dropped = 0;
    juce::TextButton borrowed ("borrowed");
    borrowed.setSize (100, 20);
    main().showDialog ("First", "One", " A | B ", recordAnswers(), false, {}, [&] { ++dropped; });
    // A component lent to the open dialog. The test checks below that replacing the request takes
    // it back out.
    main().dialog.addComponent (&borrowed, true);
    // Set to a no-op only so that the check below can see it reset to nullptr.
    main().dialog.onLayout = [] {};
    ASSERT_TRUE (dialogShown());
    ASSERT_TRUE (main().dialog.getExtraComponents().contains (&borrowed));

    std::vector<int> secondAnswers;
    main().showDialog ("Second", "Two", "OK", [&] (int index) { secondAnswers.push_back (index); });
    // The second request replaces the first only once posted messages run.
    ASSERT_TRUE (runPostedMessages());

    EXPECT_EQ (dialog().title, "Second");
    EXPECT_EQ (main().dialog.onLayout, nullptr) << "the earlier request's layout goes with it";
    EXPECT_EQ (dropped, 1) << "the replaced request is told";
    EXPECT_FALSE (main().dialog.getExtraComponents().contains (&borrowed)) << "what it lent the dialog is taken out";
    EXPECT_FALSE (borrowed.isVisible());

    Mouse::click (dialog().dialogButtons[0], Mouse::centre (dialog().dialogButtons[0]));
    EXPECT_TRUE (answers.empty()) << "the replaced callback is never called";
    EXPECT_EQ (secondAnswers, std::vector<int> { 0 });
    // Answering the second request does not run the first request's drop callback again, and the
    // second request has none of its own.
    EXPECT_EQ (dropped, 1);
}

// Both requests are made before any message runs. The first is never seen, yet its drop callback
// still runs once.
TEST_F (DialogService, TwoRequestsInARowShowOnlyTheSecond)
{
    int dropped = 0;
    main().showDialog ("First", "One", "OK", recordAnswers(), false, {}, [&] { ++dropped; });
    main().showDialog ("Second", "Two", "OK", recordAnswers());
    ASSERT_TRUE (dialogShown());
    // Run again after the second request shows, so that no leftover message can bring back the
    // first.
    ASSERT_TRUE (runPostedMessages());
    EXPECT_EQ (dialog().title, "Second");
    EXPECT_EQ (dropped, 1);

    Mouse::click (dialog().dialogButtons[0], Mouse::centre (dialog().dialogButtons[0]));
    EXPECT_EQ (answers, std::vector<int> { 0 });
}

TEST_F (DialogService, AnsweredRequestIsNotDroppedLater)
{
    int dropped = 0;
    main().showDialog ("First", "One", "OK", recordAnswers(), false, {}, [&] { ++dropped; });
    ASSERT_TRUE (dialogShown());
    Mouse::click (dialog().dialogButtons[0], Mouse::centre (dialog().dialogButtons[0]));

    // Three arguments only, with no callback. The earlier request was already answered, so its
    // drop callback must not run.
    main().showDialog ("Second", "Two", "OK");
    ASSERT_TRUE (dialogShown());
    EXPECT_EQ (dropped, 0);
}

TEST_F (DialogService, NoButtonsStayUntilOtherCodeCloses)
{
    // With no labels there are no buttons. The returned handle is the only way to close the
    // dialog.
    auto notice = main().requestDialog ("Setup", "Creating library folders", "");
    ASSERT_TRUE (dialogShown());
    pressKey (main(), juce::KeyPress (juce::KeyPress::returnKey));
    pressKey (main(), juce::KeyPress (juce::KeyPress::escapeKey));
    // Neither Return nor Escape may close a dialog without buttons, even after their posted
    // effects have run.
    ASSERT_TRUE (runPostedMessages());
    EXPECT_TRUE (dialog().isShowing());

    main().closeDialog (notice);
    EXPECT_FALSE (dialog().isShowing());
}

TEST_F (DialogService, ClosingAQueuedRequestKeepsItFromShowing)
{
    auto notice = main().requestDialog ("Move Content", "Moving", "");
    main().closeDialog (notice);
    // The request was closed before its posted message ran, so nothing may appear when that
    // message runs.
    ASSERT_TRUE (runPostedMessages()); // where the request would have shown
    EXPECT_FALSE (dialog().isShowing());
}

TEST_F (DialogService, ClosingAQueuedRequestLeavesTheOpenOneAsItWas)
{
    int layouts = 0;
    main().showDialog ("First", "One", "OK", recordAnswers());
    // Counts the layouts the open dialog runs. The queued request closed below must not reset
    // this.
    main().dialog.onLayout = [&] { ++layouts; };
    ASSERT_TRUE (dialogShown());

    auto notice = main().requestDialog ("Move Content", "Moving", "");
    main().closeDialog (notice);
    ASSERT_TRUE (runPostedMessages()); // where the request would have shown
    ASSERT_TRUE (dialog().isShowing());
    EXPECT_EQ (dialog().title, "First");

    // The open dialog still lays its borrowed components out when the window changes size.
    layouts = 0;
    // Shrinking the window by 40 pixels each way should make the open dialog lay out its borrowed
    // components again.
    window->setSize (window->getWidth() - 40, window->getHeight() - 40);
    ASSERT_TRUE (runPostedMessages());
    EXPECT_GT (layouts, 0) << "the open dialog lost its layout to a request that never showed";
}

TEST_F (DialogService, ClosingAReplacedRequestLeavesTheNewerOne)
{
    auto notice = main().requestDialog ("Move Content", "Moving", "");
    ASSERT_TRUE (dialogShown());
    main().showDialog ("Error", "Disk full", "OK", recordAnswers());
    ASSERT_TRUE (runPostedMessages());

    // This handle belongs to the request that "Error" replaced, so closing it must not touch the
    // newer dialog.
    main().closeDialog (notice);
    EXPECT_TRUE (dialog().isShowing());
    EXPECT_EQ (dialog().title, "Error");
}

TEST_F (DialogService, ShowErrorIsAnErrorWithOk)
{
    MainComponent::showError (&main().settingsFrame, "Library folder can not be found.");
    ASSERT_TRUE (dialogShown());
    EXPECT_EQ (dialog().title, "Error");
    EXPECT_EQ (dialog().message, "Library folder can not be found.");
    EXPECT_EQ (dialog().buttonTexts, juce::StringArray { "OK" });

    Mouse::click (dialog().dialogButtons[0], Mouse::centre (dialog().dialogButtons[0]));
    EXPECT_FALSE (dialog().isShowing());
}

TEST_F (DialogService, OutsideTheMainWindowNothingIsAsked)
{
    juce::Component outside;
    int dropped = 0;
    // Auto-answer is asked for, but it still does not answer: a request outside the main window
    // calls only its drop callback.
    MainComponent::showDialogFor (&outside, "Title", "Text", "OK", recordAnswers(), true, {}, [&] { ++dropped; });
    MainComponent::showConfirmationFor (nullptr, "Title", "Text", "OK", recordAnswers(), "/confirmDestructive", {},
                                        [&] { ++dropped; });
    // showError has no drop callback, so only the two calls above add to `dropped`, giving 2.
    MainComponent::showError (&outside, "Text");
    ASSERT_TRUE (runPostedMessages());

    EXPECT_TRUE (answers.empty());
    EXPECT_FALSE (dialog().isShowing());
    EXPECT_EQ (dropped, 2);
}

TEST_F (DialogService, RequestQueuedWhenTheMainComponentGoesDoesNothing)
{
    int dropped = 0;
    main().showDialog ("Quit", "Downloads are running", " Continue | Exit ", recordAnswers(), false, {}, [&] { ++dropped; });
    // This request asks for an auto-answer, yet the window closes before it runs, so it must not
    // answer either.
    main().showDialog ("Answered", "at once", "OK", recordAnswers(), true);
    closeWindow();
    ASSERT_TRUE (runPostedMessages());

    EXPECT_TRUE (answers.empty());
    // Neither request answers or reports a drop once the main component is gone.
    EXPECT_EQ (dropped, 0);
}

TEST_F (DialogService, OpenQuestionAtQuitIsTornDownCleanly)
{
    main().showDialog ("Quit", "Downloads are currently in progress.", " Continue | Exit ", recordAnswers());
    ASSERT_TRUE (dialogShown());
    closeWindow();
    ASSERT_TRUE (runPostedMessages());
    // Closing the window with a question open must not call its callback.
    EXPECT_TRUE (answers.empty());
}

TEST_F (DialogService, ACatalogueRebuildDuringAQuestionLeavesItOnTop)
{
    main().showDialog ("Uninstall", "Sure?", " Keep | Uninstall ", recordAnswers());
    ASSERT_TRUE (dialogShown());

    main().productsChanged(); // rebuilds the content areas and brings the avatar forward
    ASSERT_TRUE (runPostedMessages());
    // The dialog's wrapper must stay the last, topmost child after the rebuild brings other
    // children forward.
    EXPECT_EQ (main().getChildComponent (main().getNumChildComponents() - 1), &dialog().wrapper);

    // A click where the avatar is lands on the cover: no account menu, the question stays.
    Mouse::click (main().avatar, Mouse::centre (main().avatar));
    ASSERT_TRUE (runPostedMessages()); // where a menu the click asked for would have opened
    // dismissAllActiveMenus returns true only if a menu was open, so false means the click under
    // the cover opened no menu.
    EXPECT_FALSE (juce::PopupMenu::dismissAllActiveMenus()) << "the account menu opened";
    EXPECT_TRUE (dialog().isShowing());
    EXPECT_TRUE (answers.empty());
}
