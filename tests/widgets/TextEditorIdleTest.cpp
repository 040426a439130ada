// A text editor that nobody types into lets the program sleep: it runs no timer of its own and
// does not make the desktop poll the pointer (which the desktop does ten times a second while
// any desktop-wide mouse listener exists). The framework's editor listens desktop-wide only
// while clicks outside it dismiss the virtual keyboard, the one case that reads what it hears.
#include "tests/widgets/WidgetTestSupport.h"

#include "modules/widgets/TextEditorEx.h"

using namespace Kest::Test;

namespace
{
/** Whether the desktop polls the pointer for its desktop-wide mouse listeners: its timer, a
    private base (reached with a C-style cast), runs exactly while it has any. */
bool desktopPollsThePointer()
{
    return ((juce::Timer&) juce::Desktop::getInstance()).isTimerRunning();
}

/** The running timers among the component and its children. */
int runningTimers (juce::Component& c)
{
    int running = 0;
    if (auto* timer = dynamic_cast<juce::Timer*> (&c))
        running += timer->isTimerRunning() ? 1 : 0;
    for (auto* child : c.getChildren())
        running += runningTimers (*child);
    return running;
}

struct EditorCase
{
    const char* what;
    std::function<std::unique_ptr<juce::TextEditor>()> make;
    friend void PrintTo (const EditorCase& c, std::ostream* os) { *os << c.what; }
};

class IdleEditors : public ::testing::TestWithParam<EditorCase>
{
protected:
    ScopedToolkitLookAndFeel lf;
    TestWindow window;
    juce::TextButton other { "other" };
};
} // namespace

TEST_P (IdleEditors, AnUnfocusedEditorRunsNoTimerAndLetsTheDesktopRest)
{
    auto editor = GetParam().make();
    window.addAndMakeVisible (*editor);
    window.addAndMakeVisible (other);
    editor->setBounds (20, 20, 200, 32);
    other.setBounds (20, 200, 100, 30);
    other.setWantsKeyboardFocus (true);
    ASSERT_TRUE (window.show());
    editor->setText ("some text", false);
    other.grabKeyboardFocus();
    ASSERT_TRUE (Kest::Test::runPostedMessages());

    ASSERT_FALSE (editor->hasKeyboardFocus (true));
    EXPECT_FALSE (desktopPollsThePointer()) << "an editor nobody types into keeps the desktop polling the pointer";
    EXPECT_EQ (runningTimers (*editor), 0);

    // Clicks outside dismiss the keyboard: the editor hears where each press lands, desktop-wide.
    editor->setClicksOutsideDismissVirtualKeyboard (true);
    EXPECT_TRUE (desktopPollsThePointer());
    Mouse::click (*editor, Mouse::centre (*editor));
    EXPECT_TRUE (editor->isTextInputActive()) << "pressed on the editor";
    Mouse::click (other, Mouse::centre (other));
    EXPECT_FALSE (editor->isTextInputActive()) << "pressed outside it";

    // And once they no longer do, it stops listening and takes text input again.
    editor->setClicksOutsideDismissVirtualKeyboard (false);
    EXPECT_TRUE (editor->isTextInputActive());
    other.grabKeyboardFocus();
    ASSERT_TRUE (Kest::Test::runPostedMessages());
    EXPECT_FALSE (desktopPollsThePointer());
    editor.reset();
    EXPECT_FALSE (desktopPollsThePointer());
}

INSTANTIATE_TEST_SUITE_P (
    TextEditorIdle, IdleEditors,
    ::testing::Values (EditorCase { "framework", [] { return std::make_unique<juce::TextEditor> ("plain"); } },
                       EditorCase { "program", [] { return std::make_unique<Kest::TextEditorEx> ("field", (juce::juce_wchar) 0); } }),
    [] (const auto& info) { return std::string (info.param.what); });
