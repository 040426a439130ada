/*
 * Tests the login panel: its e-mail check, the fixed geometry of a 1013-wide panel, the order in
 * which submit checks its input, the error box that grows the panel and brings in a save-log
 * button, and saving the log file to a desktop folder. The LoginShown fixture shows the panel over
 * a real window and counts onSubmit calls, so keys, clicks and focus pass through the display.
 * ScopedDesktop and desktop() set and read the KEST_DESKTOP_DIR environment variable, the folder
 * in which the save tests look for the log file.
 */
#include "tests/widgets/ModalTestSupport.h"

#include "modules/core/Logging.h"
#include "modules/core/LoggingWindow.h"
#include "modules/widgets/dialogs/ModalLogin.h"
#include "tests/support/ScratchFolder.h"

#include <cstdlib>

using namespace Kest::Test;

namespace
{
/** Points the desktop folder elsewhere for one scope. */
struct ScopedDesktop
{
    // Keeps the variable's current value, empty when unset, and then sets the new folder,
    // replacing any value.
    explicit ScopedDesktop (const juce::File& folder)
        : previous (juce::SystemStats::getEnvironmentVariable ("KEST_DESKTOP_DIR", {}))
    {
        ::setenv ("KEST_DESKTOP_DIR", folder.getFullPathName().toRawUTF8(), 1);
    }
    // Sets the kept value back when the scope ends.
    ~ScopedDesktop() { ::setenv ("KEST_DESKTOP_DIR", previous.toRawUTF8(), 1); }
    juce::String previous;
};

juce::File desktop()
{
    // The folder the variable names right now, read again on each call.
    return juce::File (juce::SystemStats::getEnvironmentVariable ("KEST_DESKTOP_DIR", {}));
}

class LoginShown : public PanelWindowFixture
{
protected:
    void SetUp() override
    {
        PanelWindowFixture::SetUp();
        login.onSubmit = [this] { ++submits; };
        // SetUp of the window fixture runs first so that parent exists when the panel is shown.
        login.show (parent);
    }

    void TearDown() override { login.dismiss(); }

    void type (Kest::IconTextEditor& field, const juce::String& text)
    {
        // Focuses the inner editor and selects all, so the typed text replaces any content.
        field.editor.grabKeyboardFocus();
        field.editor.selectAll();
        typeText (window, text);
    }

    // 1013 is the panel width the geometry checks below are built on.
    Kest::ModalLogin login { 1013 };
    int submits = 0;
};
} // namespace

TEST (ModalLogin, EmailCheck)
{
    struct Case
    {
        const char* name;
        juce::String address;
        bool valid;
    };
    // The length limit is 254: 248 + "@b.com" (6) passes and 249 + 6 = 255 fails; an address also
    // needs text before the @, text between the @ and the first dot, and at least two characters
    // after that dot.
    const Case cases[] = {
        { "shortest valid", "a@b.cd", true },
        { "one character after the dot", "a@b.c", false },
        { "no @", "ab.cd", false },
        { "nothing before the @", "@b.cd", false },
        { "nothing between @ and dot", "a@.cd", false },
        { "a further dot after the first", "a@b.c.d", true },
        { "a usual address", "first.last@example.co.uk", true },
        { "empty", "", false },
        { "254 characters", juce::String::repeatedString ("a", 248) + "@b.com", true },
        { "255 characters", juce::String::repeatedString ("a", 249) + "@b.com", false },
        { "100,000 characters", juce::String::repeatedString ("a", 100000) + "@b.com", false },
        { "100,000 characters of @ and dots", juce::String::repeatedString ("@.", 50000), false },
    };
    for (const auto& c : cases)
        EXPECT_EQ (Kest::ModalLogin::isValidEmail (c.address), c.valid) << c.name;
}

TEST (ModalLogin, BuildsItsFieldsAndRow)
{
    ScopedToolkitLookAndFeel lf;
    Kest::ModalLogin login (1013);
    EXPECT_EQ (login.getBounds().getWidth(), 1013);
    EXPECT_EQ (login.getHeight(), 480);
    // fieldWidth 853 = 1013 - 2 × 80, the fields starting at x 80; they sit at y 200 and 300, 50
    // tall.
    EXPECT_EQ (login.fieldWidth, 853);
    EXPECT_EQ (login.email.getBounds(), juce::Rectangle<int> (80, 200, 853, 50));
    EXPECT_EQ (login.password.getBounds(), juce::Rectangle<int> (80, 300, 853, 50));
    EXPECT_EQ (login.buttons, juce::Array<juce::Component*> { &login.submitButton });
    EXPECT_EQ (login.submitButton.getHeight(), 29);
    // The cover spans the full width from y 100 down to the panel's 480 bottom and stays hidden
    // until a submit.
    EXPECT_EQ (login.cover.getBounds(), juce::Rectangle<int> (0, 100, 1013, 380));
    EXPECT_FALSE (login.cover.isVisible());
    EXPECT_FALSE (login.errorBox.isVisible());
    EXPECT_FALSE (login.saveLogButton.isVisible());
    EXPECT_EQ (login.saveLogButton.getButtonText(), "Save log file to Desktop");
    // The password field masks with character 0x2022; the reveal button sits inside that field and
    // takes no keyboard focus.
    EXPECT_EQ (login.password.editor.getPasswordCharacter(), (juce::juce_wchar) 0x2022);
    EXPECT_EQ (login.email.editor.getName(), "Email");
    EXPECT_EQ (login.password.editor.getTitle(), "password");
    EXPECT_EQ (login.revealButton.getParentComponent(), &login.password);
    EXPECT_FALSE (login.revealButton.getWantsKeyboardFocus());
    EXPECT_EQ (login.getTitle(), "Login Dialog");
    EXPECT_EQ (login.getDescription(), "Login Dialog");
}

TEST (ModalLogin, SubmitChecksTheInputFirst)
{
    ScopedToolkitLookAndFeel lf;
    struct Case
    {
        const char* name;
        juce::String address, password, error;
    };
    // The address is checked before the password, so a bad address with a short password reports
    // only the address; the password length counts characters, not bytes, as the multi-byte cases
    // show.
    const Case cases[] = {
        { "bad address", "someone", "password1", Kest::ModalLogin::invalidEmailText },
        { "bad address and password: the address is told", "someone", "short", Kest::ModalLogin::invalidEmailText },
        { "a pasted 100,000-character address", juce::String::repeatedString ("x", 100000), "password1",
          Kest::ModalLogin::invalidEmailText },
        { "7 characters", "a@b.cd", "1234567", Kest::ModalLogin::invalidPasswordText },
        { "7 two-byte characters", "a@b.cd", juce::String::fromUTF8 ("\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9"),
          Kest::ModalLogin::invalidPasswordText },
        { "8 characters", "a@b.cd", "12345678", {} },
        { "8 three-byte characters", "a@b.cd", juce::String::repeatedString (juce::String::fromUTF8 ("\xe2\x82\xac"), 8), {} },
    };
    for (const auto& c : cases)
    {
        Kest::ModalLogin login (1013);
        int submits = 0;
        login.onSubmit = [&] { ++submits; };
        login.email.editor.setText (c.address, false);
        login.password.editor.setText (c.password, false);
        // buttonClicked is called directly, with no window: on success submit runs once, the panel
        // disables itself and shows the cover; on failure it stays enabled with the error text
        // set.
        login.buttonClicked (&login.submitButton);

        EXPECT_EQ (login.errorBox.text, c.error) << c.name;
        EXPECT_EQ (submits, c.error.isEmpty() ? 1 : 0) << c.name;
        EXPECT_EQ (login.isEnabled(), c.error.isNotEmpty()) << c.name;
        EXPECT_EQ (login.cover.isVisible(), c.error.isEmpty()) << c.name;
    }
}

TEST (ModalLogin, ErrorBoxGrowsThePanel)
{
    ScopedToolkitLookAndFeel lf;
    Kest::ModalLogin login (1013);
    login.setError ("Short");
    const int oneLine = login.errorBox.getHeight();
    // The error box sits at y 390 with the field width; its height is the glyph bottom plus 4, and
    // the panel grows to that height plus 510, against 480 with no error.
    EXPECT_EQ (login.errorBox.getBounds(), juce::Rectangle<int> (80, 390, 853, oneLine));
    EXPECT_EQ (oneLine, (int) login.errorBox.glyphs.getBoundingBox (0, -1, true).getBottom() + 4);
    EXPECT_EQ (login.getHeight(), oneLine + 510);
    // The save button sits in the bottom row with the submit button, at the fields' left edge.
    EXPECT_EQ (login.saveLogButton.getBounds(),
               juce::Rectangle<int> (80, login.submitButton.getY(), 200, login.submitButton.getHeight()));
    EXPECT_TRUE (login.errorBox.isVisible());
    EXPECT_TRUE (login.saveLogButton.isVisible());

    const auto longText = juce::String::repeatedString ("The server could not be reached in time. ", 8).trim();
    login.setError (longText);
    const auto box = login.errorBox.glyphs.getBoundingBox (0, -1, false);
    EXPECT_GT (login.errorBox.getHeight(), 2 * oneLine) << "wrapped";
    // Wrapped text keeps 8 pixels on each side: its right edge is at most 8 + 853 - 16 = 845, plus
    // half a pixel.
    EXPECT_GE (box.getX(), 8.0f);
    EXPECT_LE (box.getRight(), 8.0f + 853.0f - 16.0f + 0.5f);
    EXPECT_EQ (login.getHeight(), login.errorBox.getHeight() + 510);
    EXPECT_EQ (login.getWidth(), 1013);

    // An empty error hides the box and the save button, gives both empty bounds and returns the
    // panel to 480.
    login.setError ({});
    EXPECT_EQ (login.getHeight(), 480);
    EXPECT_FALSE (login.errorBox.isVisible());
    EXPECT_TRUE (login.errorBox.getBounds().isEmpty());
    EXPECT_TRUE (login.saveLogButton.getBounds().isEmpty());
}

TEST (ModalLogin, ServerErrorsAreCutToASaneLength)
{
    ScopedToolkitLookAndFeel lf;
    Kest::ModalLogin login (1013);
    login.setError (juce::String::repeatedString ("x", 20000));
    // A long error is cut to at most maxErrorLength + 1 characters and to maxErrorLines lines,
    // keeping the panel under 1000 tall; a short error is kept whole.
    EXPECT_LE (login.errorBox.text.length(), Kest::ModalLogin::maxErrorLength + 1);

    login.setError (juce::String::repeatedString ("line\n", 200));
    EXPECT_LE (juce::StringArray::fromLines (login.errorBox.text).size(), Kest::ModalLogin::maxErrorLines);
    EXPECT_LT (login.getHeight(), 1000);

    login.setError ("Wrong password.");
    EXPECT_EQ (login.errorBox.text, "Wrong password.");
}

TEST (ModalLogin, ErrorBoxPaintsRedWithDarkText)
{
    ScopedToolkitLookAndFeel lf;
    Kest::ModalLogin login (1013);
    login.setError ("Wrong password.");
    const auto image = render (login.errorBox);
    // The fill is sampled near the right edge, away from the text; dark text is looked for in
    // columns 8 to 99.
    EXPECT_TRUE (near (image.getPixelAt (login.errorBox.getWidth() - 10, 5), juce::Colour (0xffff3525)));
    bool darkText = false;
    for (int x = 8; x < 100 && ! darkText; ++x)
        for (int y = 0; y < image.getHeight() && ! darkText; ++y)
            darkText = near (image.getPixelAt (x, y), juce::Colour (0xff120302), 10);
    EXPECT_TRUE (darkText);

    // An empty text draws nothing at all, the red background included.
    login.errorBox.setText ({}, 853);
    EXPECT_EQ (inkCount (render (login.errorBox)), 0);
}

//==============================================================================
TEST_F (LoginShown, ReturnSubmitsOnlyWhileEnabled)
{
    // The empty e-mail field starts with the focus; a valid address with an empty password gets
    // the password error, not a submit.
    ASSERT_TRUE (login.email.editor.hasKeyboardFocus (false)) << "the empty e-mail field has the focus";
    type (login.email, "someone@example.com");
    EXPECT_TRUE (pressKey (window, juce::KeyPress (juce::KeyPress::returnKey)));
    EXPECT_EQ (login.errorBox.text, Kest::ModalLogin::invalidPasswordText);
    EXPECT_EQ (submits, 0);

    type (login.password, "correct horse");
    EXPECT_TRUE (pressKey (window, juce::KeyPress (juce::KeyPress::returnKey)));
    EXPECT_EQ (submits, 1);
    // After a submit the panel is disabled and the cover shows busyText with its timer running.
    EXPECT_FALSE (login.isEnabled());
    EXPECT_TRUE (login.cover.isVisible());
    EXPECT_TRUE (login.cover.isTimerRunning());
    EXPECT_EQ (login.cover.text, login.busyText);

    // Busy: Return does nothing, and goes on to the parent.
    EXPECT_FALSE (login.keyPressed (juce::KeyPress (juce::KeyPress::returnKey)));
    // While disabled, Return is not consumed and a click on submit adds no submit.
    Mouse::click (login.submitButton, Mouse::centre (login.submitButton));
    EXPECT_EQ (submits, 1);

    // The owner enables the panel again after a failure.
    login.setError ("Wrong password.");
    // Enabling again hides the cover, stops its timer and focuses the error box; the now taller
    // panel stays horizontally centred and inside its wrapper.
    login.setEnabled (true);
    EXPECT_FALSE (login.cover.isVisible());
    EXPECT_FALSE (login.cover.isTimerRunning());
    EXPECT_TRUE (login.errorBox.hasKeyboardFocus (false)) << "the error is read first";
    EXPECT_EQ (login.getBounds().getCentreX(), login.wrapper.getLocalBounds().getCentreX());
    EXPECT_TRUE (login.wrapper.getLocalBounds().contains (login.getBounds()));
}

TEST_F (LoginShown, TabCyclesThroughThePanelOnly)
{
    // Shown over the Tab host, the order runs email, password, submit and wraps to email;
    // Shift-Tab runs it backwards.
    login.dismiss();
    login.show (showTabHost());
    ASSERT_EQ (focused(), &login.email.editor);

    const std::vector<juce::Component*> forwards { &login.password.editor, &login.submitButton, &login.email.editor,
                                                   &login.password.editor };
    EXPECT_EQ (focusAfterTabs (4), forwards);
    const std::vector<juce::Component*> backwards { &login.email.editor, &login.submitButton, &login.password.editor };
    EXPECT_EQ (focusAfterTabs (3, true), backwards);
    login.dismiss();
}

TEST_F (LoginShown, TheSubmitButtonSubmits)
{
    login.email.editor.setText ("someone@example.com", false);
    login.password.editor.setText ("correct horse", false);
    Mouse::click (login.submitButton, Mouse::centre (login.submitButton));
    EXPECT_EQ (submits, 1);
}

TEST_F (LoginShown, ShowingAgainKeepsTheAddressAndTheErrorAndEmptiesThePassword)
{
    login.email.editor.setText ("someone@example.com", false);
    login.password.editor.setText ("wrong one", false);
    login.setError ("Wrong password.");
    login.dismiss();
    // A dismiss and show keep the address and the error, empty the password and focus it, and
    // centre the panel in the parent.
    login.show (parent);

    EXPECT_EQ (login.email.editor.getText(), "someone@example.com");
    EXPECT_TRUE (login.password.editor.isEmpty());
    EXPECT_TRUE (login.errorBox.isVisible());
    EXPECT_TRUE (login.password.editor.hasKeyboardFocus (false));
    EXPECT_EQ (login.getBounds().getCentre(), parent.getLocalBounds().getCentre());
}

TEST_F (LoginShown, RevealTogglesThePasswordInPlace)
{
    type (login.password, "secret words");
    auto& reveal = login.revealButton;
    // The reveal toggle sets the password character to 0 to show the text and back to 0x2022 to
    // mask it; the text stays, the caret ends at 12 (the text's length) with no selection, and the
    // editor keeps the focus.
    Mouse::click (reveal, Mouse::centre (reveal));
    EXPECT_TRUE (reveal.getToggleState());
    EXPECT_EQ (login.password.editor.getPasswordCharacter(), (juce::juce_wchar) 0);
    EXPECT_EQ (login.password.editor.getText(), "secret words");

    Mouse::click (reveal, Mouse::centre (reveal));
    auto& editor = login.password.editor;
    EXPECT_FALSE (reveal.getToggleState());
    EXPECT_EQ (editor.getPasswordCharacter(), (juce::juce_wchar) 0x2022);
    EXPECT_EQ (editor.getText(), "secret words");
    EXPECT_EQ (editor.getCaretPosition(), 12);
    EXPECT_TRUE (editor.getHighlightedRegion().isEmpty());
    EXPECT_TRUE (editor.hasKeyboardFocus (false));
}

TEST_F (LoginShown, SavesTheLogFileToTheDesktopAndSaysWhere)
{
    Kest::Logging::logMessage ("a line for the support file", Kest::LogLevel::info);
    login.setError ("Wrong password.");
    Mouse::click (login.saveLogButton, Mouse::centre (login.saveLogButton));

    auto* window = Kest::Logging::getInstance()->getWindow ({});
    // The file name is the logging window's name with "logging window" replaced by "Support Info",
    // plus ".txt"; the error text gains a line giving its full path.
    const auto file = desktop().getChildFile (window->getName().replace ("logging window", "Support Info") + ".txt");
    ASSERT_TRUE (file.existsAsFile()) << file.getFullPathName();
    EXPECT_TRUE (file.loadFileAsString().contains ("a line for the support file"));
    EXPECT_EQ (login.errorBox.text, "Wrong password.\n\nThe log file was saved to " + file.getFullPathName() + ".");
}

TEST_F (LoginShown, WithoutADesktopFolderTheLogFileGoesWhereTheUsersSettingsSay)
{
    // A home folder without "Desktop", as many systems have; the user's settings may name another.
    const auto home = desktop().getSiblingFile ("home");
    struct Case
    {
        const char* name;
        const char* userDirs;   // the settings file's text; null: none
        juce::String expected;  // the folder the file lands in, relative to the home folder
    };
    // With no settings a Desktop folder is made under home; a desktop named with $HOME in
    // user-dirs.dirs is followed and made; $HOME/ means home itself; a path that cannot be made
    // falls back to home.
    const Case cases[] = {
        { "no settings: Desktop, made", nullptr, "Desktop" },
        { "a desktop the settings name, made", "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n", "Schreibtisch" },
        { "the desktop is the home folder", "XDG_DESKTOP_DIR=\"$HOME/\"\n", "" },
        { "a desktop on a drive that is not there: home", "XDG_DESKTOP_DIR=\"/nowhere/at/all/Desktop\"\n", "" },
    };
    for (const auto& c : cases)
    {
        home.deleteRecursively();
        ASSERT_TRUE (home.createDirectory());
        ScopedEnvironment homeVariable ("HOME", home.getFullPathName());
        ScopedEnvironment configVariable ("XDG_CONFIG_HOME", home.getChildFile (".config").getFullPathName());
        // An empty KEST_DESKTOP_DIR makes the panel look at HOME and XDG_CONFIG_HOME instead.
        ScopedEnvironment noOverride ("KEST_DESKTOP_DIR", "");
        if (c.userDirs != nullptr)
        {
            ASSERT_TRUE (home.getChildFile (".config").createDirectory());
            ASSERT_TRUE (home.getChildFile (".config/user-dirs.dirs").replaceWithText (c.userDirs));
        }

        login.setError ("Wrong password.");
        EXPECT_TRUE (login.saveLogFile()) << c.name;
        const auto folder = c.expected.isEmpty() ? home : home.getChildFile (c.expected);
        // Exactly one file ending in "Support Info.txt" must land in the expected folder; home is
        // wiped at the start of each case so earlier saves do not count.
        const auto saved = folder.findChildFiles (juce::File::findFiles, false, "*Support Info.txt");
        ASSERT_EQ (saved.size(), 1) << c.name;
        EXPECT_TRUE (login.errorBox.text.endsWith ("saved to " + saved[0].getFullPathName() + ".")) << c.name;
    }
    home.deleteRecursively();
}

TEST_F (LoginShown, AFailedSaveIsLoggedAndShown)
{
    const auto blocker = desktop().getSiblingFile ("not-a-folder");
    ASSERT_TRUE (blocker.replaceWithText ("a file where the desktop should be"));
    // The named desktop lies under a regular file, so it cannot be made, and HOME points at that
    // file as well.
    ScopedDesktop unwritable (blocker.getChildFile ("Desktop"));
    ScopedEnvironment noHome ("HOME", blocker.getFullPathName()); // and none to fall back on
    login.setError ("Wrong password.");
    EXPECT_FALSE (login.saveLogFile());

    const auto entries = Kest::Logging::getInstance()->getEntries();
    ASSERT_FALSE (entries.isEmpty());
    // The failure is logged at level 4 naming the file, and the error box keeps its text and adds
    // a note, so the panel stays taller than 480.
    EXPECT_EQ (entries.getLast().level, 4);
    EXPECT_TRUE (entries.getLast().text.contains ("Support Info.txt")) << entries.getLast().text;
    EXPECT_TRUE (login.errorBox.text.startsWith ("Wrong password.")) << login.errorBox.text;
    EXPECT_TRUE (login.errorBox.text.contains ("could not be saved")) << login.errorBox.text;
    EXPECT_GT (login.getHeight(), 480);
}

TEST_F (LoginShown, TheErrorJoinsTheSaveButtonToTheRowAndLeavesThePanelInPlace)
{
    const auto fieldOnScreen = [this] { return login.email.getScreenPosition(); };
    // The field's screen position is taken once; errors of several lengths, and clearing them,
    // must leave it there.
    const auto before = fieldOnScreen();
    const juce::String errors[] = {
        "Wrong password.",
        juce::String::repeatedString ("The server could not be reached in time. ", 5).trim(),
        juce::String::repeatedString ("The server could not be reached in time. ", 12).trim(),
        "Wrong password.",
    };
    for (const auto& error : errors)
    {
        login.setError (error);
        EXPECT_EQ (fieldOnScreen(), before) << error << ": the fields stay where the user sees them";
        EXPECT_TRUE (login.wrapper.getLocalBounds().contains (login.getBounds())) << error;

        const auto save = login.saveLogButton.getBounds(), submit = login.submitButton.getBounds();
        // The save button shares the submit row's y and height, sits below the error box, lines up
        // with its left edge and does not overlap submit.
        EXPECT_EQ (save.getY(), submit.getY()) << error;
        EXPECT_EQ (save.getHeight(), submit.getHeight()) << error;
        EXPECT_FALSE (save.intersects (submit)) << error;
        EXPECT_GT (save.getY(), login.errorBox.getBottom()) << error;
        EXPECT_EQ (save.getX(), login.errorBox.getX()) << error;
    }
    login.setError ({});
    EXPECT_EQ (fieldOnScreen(), before);
}

TEST_F (LoginShown, TheBusyCoverAnimatesOnlyWhileThePanelShows)
{
    login.email.editor.setText ("someone@example.com", false);
    login.password.editor.setText ("correct horse", false);
    // Submitting starts the cover's timer; dismissing stops it, showing again while still disabled
    // restarts it, and enabling stops it.
    login.buttonClicked (&login.submitButton);
    ASSERT_FALSE (login.isEnabled());
    EXPECT_TRUE (login.cover.isTimerRunning());

    login.dismiss(); // signed in: the owner closes the panel while it is still busy
    EXPECT_FALSE (login.cover.isTimerRunning());

    login.show (parent);
    EXPECT_TRUE (login.cover.isTimerRunning()) << "still busy when shown again";
    login.setEnabled (true);
    EXPECT_FALSE (login.cover.isTimerRunning());

    login.dismiss();
    // Disabling while hidden does not start the timer.
    login.setEnabled (false); // disabled while hidden
    EXPECT_FALSE (login.cover.isTimerRunning());
    login.setEnabled (true);
}
