#pragma once

#include "modules/widgets/Cover.h"
#include "modules/widgets/IconTextEditor.h"
#include "modules/widgets/dialogs/Modal.h"

#include <functional>

namespace Kest
{
/** The sign-in panel: an e-mail field, a password field with a show / hide toggle, a submit
    button in the bottom row, an error box under the fields with a "Save log file to Desktop"
    button, and a busy cover over the panel while it is disabled.

    A submit (the button, or Return in either field) checks the input first; only valid input
    disables the panel and calls `onSubmit`. The owner reads `email` and `password`, signs in,
    then shows an error with setError and enables the panel again, or dismisses it. The owner
    sets the title (the component name), `busyText`, the submit button's text and icon before
    the first show. Message thread only. */
class ModalLogin : public Modal,
                   public juce::Button::Listener
{
public:
    /** The submit button and the save button: row buttons with an icon. */
    using SubmitButton = Modal::RowButton;

    /** The show / hide toggle at the right end of the password field. */
    class RevealButton : public juce::ToggleButton
    {
    public:
        RevealButton();
        void paintButton (juce::Graphics& g, bool highlighted, bool down) override;

        juce::String shownIcon;  // while the password is shown in plain text
        juce::String hiddenIcon; // while it is hidden

    private:
        JUCE_DECLARE_NON_COPYABLE (RevealButton)
    };

    /** The red box with the error text, justified over the box's width. */
    class ErrorBox : public juce::Label
    {
    public:
        ErrorBox();

        /** Stores the text and lays it out for a box `width` wide. */
        void setText (const juce::String& newText, int width);
        void paint (juce::Graphics& g) override;

        juce::String text;
        juce::GlyphArrangement glyphs;

    private:
        JUCE_DECLARE_NON_COPYABLE (ErrorBox)
    };

    /** The e-mail check's message, also for an address over maxEmailLength characters. */
    static constexpr const char* invalidEmailText = "You must enter a valid email address";
    static constexpr const char* invalidPasswordText = "You must enter a valid password";
    /** The longest address accepted; longer input is refused before the pattern is tried. */
    static constexpr int maxEmailLength = 254;
    static constexpr int minPasswordLength = 8;
    /** Error texts are cut to this many characters and lines. */
    static constexpr int maxErrorLength = 500;
    static constexpr int maxErrorLines = 10;

    /** The panel, `width` x 480; the application passes 1013. */
    explicit ModalLogin (int width);
    ~ModalLogin() override;

    /** Shows the panel with the password emptied; the e-mail field takes the focus when it is
        empty, the password field otherwise. */
    void show (juce::Component& parent) override;

    /** Hides the panel; its busy cover stops animating until the panel shows again. */
    void dismiss() override;

    /** Shows the text in the error box (an empty text hides it) and re-centres the panel at its
        new height. */
    void setError (juce::String text);

    /** The submit: checks the input, then disables the panel and calls onSubmit. */
    void buttonClicked (juce::Button*) override;

    void resized() override;
    bool keyPressed (const juce::KeyPress& key) override;
    void enablementChanged() override;
    void grabInitialFocus() override;

    /** Whether an e-mail address passes the check: at most maxEmailLength characters and one or
        more characters, "@", one or more, ".", two or more. */
    static bool isValidEmail (const juce::String& address);

    /** Writes the support information into the desktop folder (or the home folder where there
        is no desktop), named after the logging window; the error box then tells where the file
        went, or that it could not be written (which is logged too). True when written. */
    bool saveLogFile();

    std::function<void()> onSubmit;
    int fieldWidth;
    juce::String busyText;
    ErrorBox errorBox;
    IconTextEditor email;
    IconTextEditor password;
    RevealButton revealButton;
    SubmitButton submitButton;
    SubmitButton saveLogButton;
    Cover cover;

private:
    void revealToggled();
    void showErrorText (const juce::String& text);
    void placeSaveLogButton();
    bool isShownOverParent() const { return getParent() != nullptr && isVisible(); }
    static juce::String limitErrorText (const juce::String& text);

    juce::String shownError; // the last error given to setError, without a save failure's note

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ModalLogin)
};
} // namespace Kest
