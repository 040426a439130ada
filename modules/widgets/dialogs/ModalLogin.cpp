/*
 * Builds and runs the sign-in panel: the constructor wires two icon fields, the reveal toggle, the
 * submit and save-log buttons, the error box and the busy cover at fixed offsets in a panel of the
 * given width. A submit, from the button or Return, checks the e-mail first and the password
 * second; only valid input disables the panel and calls onSubmit. Disabling shows the cover and
 * starts its animation, and enabling hides it and moves the focus. setError cuts the text to the
 * line and character limits, remembers it and hands it to showErrorText, which grows or shrinks
 * the panel around the error box.
 */
#include "modules/widgets/dialogs/ModalLogin.h"

#include "modules/core/Logging.h"
#include "modules/widgets/LogWindowAccess.h"
#include "modules/widgets/style/Icons.h"

#include <regex>

namespace Kest
{
namespace
{
constexpr int panelHeight = 480;
constexpr int fieldLeft = 80;
constexpr int errorTop = 390;
constexpr int saveLogButtonWidth = 200;
constexpr juce::juce_wchar passwordBullet = 0x2022;
const juce::uint32 errorColour = 0xffff3525;
const juce::uint32 revealColour = 0xff94aac2;

// Shared set-up for both fields: name, accessible title, no select-all on focus, and keyboard
// focus allowed.
void setUpField (TextEditorEx& editor, const juce::String& name, const juce::String& accessibleTitle)
{
    editor.setName (name);
    editor.setTitle (accessibleTitle);
    editor.setSelectAllWhenFocused (false);
    // Return and Escape go on to the panel: Return submits.
    editor.setEscapeAndReturnKeysConsumed (false);
    editor.editOnDoubleClick = false;
    editor.clickFocusOnly = false;
    editor.setWantsKeyboardFocus (true);
}
} // namespace

//==============================================================================
ModalLogin::RevealButton::RevealButton()
    : shownIcon (InlineIcons::solidEye),
      hiddenIcon (InlineIcons::solidEyeSlash)
{
}

// The icon is inset by a share of the smaller side, 20% hidden and 23% shown, so a 30 px button
// gets 6 or 6.9 px; the margin passed to getIconPath is 0 because the inset is already applied
// here.
void ModalLogin::RevealButton::paintButton (juce::Graphics& g, bool, bool)
{
    const bool on = getToggleState();
    const float s = (float) juce::jmin (getWidth(), getHeight());
    const float inset = s * (on ? 0.23f : 0.2f);
    auto area = getLocalBounds().toFloat();
    area = { area.getX() + inset, area.getY() + inset, juce::jmax (0.0f, area.getWidth() - 2.0f * inset),
             juce::jmax (0.0f, area.getHeight() - 2.0f * inset) };
    g.setColour (juce::Colour (revealColour));
    g.fillPath (getIconPath (on ? shownIcon : hiddenIcon, area, juce::RectanglePlacement::centred, 0.0f));
}

//==============================================================================
ModalLogin::ErrorBox::ErrorBox()
{
    // Focusable so that grabInitialFocus can put the focus on the error text.
    setWantsKeyboardFocus (true);
}

// The text goes both into the Label, without a notification, and into `text`, which paint and
// grabInitialFocus test; an empty text leaves no glyphs.
void ModalLogin::ErrorBox::setText (const juce::String& newText, int width)
{
    juce::Label::setText (newText, juce::dontSendNotification);
    text = newText;
    glyphs.clear();
    if (text.isEmpty())
        return;
    const juce::Font font (20.0f);
    // Justified with 8 px padding on each side and the first baseline at the ascent, so the
    // glyphs' bounding-box bottom is the text height showErrorText sizes the box from.
    glyphs.addJustifiedText (font, text, 8.0f, font.getAscent(), (float) (width - 16),
                             juce::Justification::horizontallyJustified, 0.0f);
}

void ModalLogin::ErrorBox::paint (juce::Graphics& g)
{
    if (text.isEmpty())
        return;
    const auto colour = juce::Colour (errorColour);
    g.setColour (colour);
    g.fillRoundedRectangle (getLocalBounds().toFloat(), 3.0f);
    // The text is the error red mixed 93% toward black.
    g.setColour (colour.interpolatedWith (juce::Colours::black, 0.93f));
    glyphs.draw (g);
}

//==============================================================================
ModalLogin::ModalLogin (int width)
    : fieldWidth (width - 160),
      busyText ("Signing you in.\n\nPlease wait."),
      email (InlineIcons::solidUser),
      password (InlineIcons::solidLock)
{
    setName ("Sign in");
    setTitle ("Login Dialog");
    setDescription ("Login Dialog");

    // fieldWidth is width minus 160, leaving fieldLeft (80 px) on each side: a 1013 wide panel
    // gets 853 px fields.
    setUpField (email.editor, "Email", "email");
    setUpField (password.editor, "Password", "password");
    password.editor.setPasswordCharacter (passwordBullet);
    email.cornerRatio = -5.0f;
    password.cornerRatio = -5.0f;

    submitButton.setButtonText ("Sign in");
    submitButton.icon = InlineIcons::loginKey;
    submitButton.setWantsKeyboardFocus (true);
    submitButton.addListener (this);
    // Only the height, 29, is set here; the button goes into Modal's buttons list with the row
    // buttons.
    submitButton.setSize (0, 29);
    buttons.add (&submitButton);

    revealButton.setWantsKeyboardFocus (false);
    revealButton.setTitle ("Show password");
    // A child of the password field, so it sits inside it; it takes no focus, so Tab skips it and
    // the click hands the focus back to the editor.
    revealButton.onClick = [this] { revealToggled(); };
    password.addAndMakeVisible (revealButton);

    saveLogButton.setButtonText ("Save log file to Desktop");
    saveLogButton.setWantsKeyboardFocus (true);
    saveLogButton.onClick = [this] { saveLogFile(); };

    addAndMakeVisible (email);
    addAndMakeVisible (password);
    // The error box, save button and cover start hidden; showErrorText and enablementChanged show
    // them.
    addChildComponent (errorBox);
    addChildComponent (saveLogButton);
    addAndMakeVisible (submitButton);
    addChildComponent (cover);
    // Full width from y 100 to 480, the panel's starting bottom, so the top 100 px stay uncovered.
    cover.setBounds (0, 100, width, 380);

    setSize (width, panelHeight);
}

ModalLogin::~ModalLogin()
{
    // The cover's timer is stopped before the members go away.
    cover.stopTimer();
    submitButton.removeListener (this);
}

void ModalLogin::show (juce::Component& newParent)
{
    // The password is emptied on every show, so a hidden panel never keeps it for the next
    // sign-in.
    Modal::show (newParent);
    password.editor.setText ({}, false);
    requestFocus (email.editor.isEmpty() ? email.editor : password.editor);
    // enablementChanged starts the animation only while the panel is shown, so a panel shown
    // already disabled starts it here.
    if (! isEnabled())
        cover.startTimerHz (60);
}

void ModalLogin::dismiss()
{
    cover.stopTimer();
    Modal::dismiss();
}

void ModalLogin::resized()
{
    Modal::resized();
    email.setBounds (fieldLeft, 200, fieldWidth, 50);
    password.setBounds (fieldLeft, 300, fieldWidth, 50);
    // Runs after Modal::resized, so it reads the submit button's bounds as they stand after the
    // base layout.
    placeSaveLogButton();
}

void ModalLogin::placeSaveLogButton()
{
    // In the bottom row, level with the submit button, at the fields' left edge.
    if (saveLogButton.isVisible())
        saveLogButton.setBounds (fieldLeft, submitButton.getY(), saveLogButtonWidth, submitButton.getHeight());
}

//==============================================================================
bool ModalLogin::isValidEmail (const juce::String& address)
{
    // The pattern's backtracking recurses per character: long input would exhaust the stack.
    if (address.length() > maxEmailLength)
        return false;
    static const std::regex pattern (".+?@.+?\\..{2,}", std::regex::ECMAScript);
    return std::regex_match (address.toStdString(), pattern);
}

void ModalLogin::buttonClicked (juce::Button*)
{
    // The e-mail is checked first: with both fields wrong, only the e-mail message shows.
    if (! isValidEmail (email.editor.getText()))
    {
        setError (invalidEmailText);
        return;
    }
    if (password.editor.getText().length() < minPasswordLength)
    {
        setError (invalidPasswordText);
        return;
    }

    // Disabling runs enablementChanged, which shows the cover, before the error is cleared and the
    // owner is called.
    setEnabled (false);
    setError ({});
    if (onSubmit)
        onSubmit();
}

bool ModalLogin::keyPressed (const juce::KeyPress& key)
{
    // Return while the submit button is disabled falls through; any key not handled returns false
    // so it goes on up.
    if (key.getKeyCode() == juce::KeyPress::returnKey && submitButton.isEnabled())
    {
        buttonClicked (&submitButton);
        return true;
    }
    return false;
}

//==============================================================================
juce::String ModalLogin::limitErrorText (const juce::String& text)
{
    // Twelve lines keep the first ten; a joined text over 500 characters is cut at 500. A cut text
    // loses trailing whitespace and gets an ellipsis, and an uncut text is returned exactly as
    // given.
    auto lines = juce::StringArray::fromLines (text);
    bool cut = false;
    if (lines.size() > maxErrorLines)
    {
        lines.removeRange (maxErrorLines, lines.size());
        cut = true;
    }
    auto limited = lines.joinIntoString ("\n");
    if (limited.length() > maxErrorLength)
    {
        limited = limited.substring (0, maxErrorLength);
        cut = true;
    }
    return cut ? limited.trimEnd() + juce::String::fromUTF8 ("\xe2\x80\xa6") : text;
}

void ModalLogin::setError (juce::String text)
{
    // shownError keeps the cut text so saveLogFile can add its note without stacking earlier
    // notes.
    shownError = limitErrorText (text);
    showErrorText (shownError);
}

void ModalLogin::showErrorText (const juce::String& text)
{
    errorBox.setText (text, fieldWidth);
    const bool hasText = text.isNotEmpty();
    int height = panelHeight;
    if (hasText)
    {
        // The box is the glyphs' bottom plus 4 px, and the panel that plus 510: text reaching 70
        // px gives a 74 px box and a 584 px panel.
        const int h = (int) juce::jmax (0.0f, errorBox.glyphs.getBoundingBox (0, -1, true).getBottom()) + 4;
        errorBox.setBounds (fieldLeft, errorTop, fieldWidth, h);
        height = h + 510;
    }
    else
    {
        // With no text both the box and the save button get empty bounds and the panel goes back
        // to 480.
        errorBox.setBounds ({});
        saveLogButton.setBounds ({});
    }
    errorBox.setVisible (hasText);
    saveLogButton.setVisible (hasText);

    // While the panel shows, its top edge stays put: the fields do not move under the user's
    // eyes as the message comes, grows or goes. It moves up only as far as it must to fit.
    const bool shown = isShownOverParent();
    const int top = getY();
    if (getHeight() != height)
        setSize (getWidth(), height); // re-centred, with the row laid out again
    else
        centreInWrapper();
    if (shown)
        setTopLeftPosition (getX(), juce::jlimit (0, juce::jmax (0, wrapper.getHeight() - height), top));
    // After the resize, since the bottom row may have moved.
    placeSaveLogButton();
}

//==============================================================================
void ModalLogin::enablementChanged()
{
    const bool enabled = isEnabled();
    // The text and corner size are copied on every change, so a new busyText applies at the next
    // disable.
    cover.text = busyText;
    cover.cornerSize = wrapper.cornerSize;
    cover.setVisible (! enabled);
    if (enabled)
    {
        cover.stopTimer();
        // The focus moves only when the panel is on screen.
        if (isShowing())
            grabInitialFocus();
    }
    else if (isShownOverParent())
    {
        cover.startTimerHz (60); // a hidden panel animates nothing: show starts it then
    }
}

void ModalLogin::grabInitialFocus()
{
    // The error text takes the focus first, then an empty e-mail field, else the password.
    if (errorBox.text.isNotEmpty())
        requestFocus (errorBox);
    else if (email.editor.isEmpty())
        requestFocus (email.editor);
    else
        requestFocus (password.editor);
}

void ModalLogin::revealToggled()
{
    auto& editor = password.editor;
    const auto text = editor.getText();
    // The text is taken out and put back around the change of password character, with the caret
    // at the end; a toggle that is on sets character 0, plain text.
    editor.setText ({}, false);
    editor.setPasswordCharacter (revealButton.getToggleState() ? 0 : passwordBullet);
    editor.setText (text, false);
    editor.setCaretPosition (text.length());
    editor.grabKeyboardFocus();
}

bool ModalLogin::saveLogFile()
{
    auto* window = getLogWindow (*this);
    auto* logger = Logging::getInstance();
    juce::File file;
    bool saved = false;
    // Without both the logging window and the logger nothing is written, and the note names "the
    // desktop".
    if (window != nullptr && logger != nullptr)
    {
        file = window->getSupportInfoFile();
        saved = file.replaceWithText (logger->getSupportInfo(), false, false, nullptr);
    }
    const auto where = file == juce::File() ? juce::String ("the desktop") : file.getFullPathName();
    if (! saved)
        Logging::logMessage ("Could not save the log file to " + where, LogLevel::error);
    const auto note = saved ? "The log file was saved to " + where + "."
                            : "The log file could not be saved to " + where + ".";
    // The note is shown after the stored error but not saved into shownError, so a second save
    // replaces the first note.
    showErrorText (shownError.isEmpty() ? note : shownError + "\n\n" + note);
    return saved;
}
} // namespace Kest
