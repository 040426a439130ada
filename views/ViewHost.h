#pragma once

#include "modules/widgets/dialogs/ModalDialog.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <unordered_map>

/** Everything a view may ask of the application that holds it: the product commands, the
    questions and notices, and the switch between sections. The shell implements it and hands it
    to each view it builds, by reference, for the view's whole life; a view asks nothing of the
    shell in any other way. Message thread only. */
class ViewHost
{
public:
    virtual ~ViewHost() = default;

    /** Placeholder name to the text that replaces "{name}" in a question's text. */
    using Values = std::unordered_map<juce::String, juce::String>;

    //==============================================================================
    // Product commands: the host asks first where it must, then acts through the product
    // manager's own checks.

    /** Installs or updates the product. */
    virtual void download (int id) = 0;
    /** Uninstalls the product. */
    virtual void deleteProduct (int id) = 0;
    /** Checks every file of the product and repairs what is outdated. */
    virtual void deepVerify (int id) = 0;
    /** Takes the product out of the queue. */
    virtual void cancelDownload (int id) = 0;
    /** Shows the product's version history. */
    virtual void versionHistory (int id) = 0;
    /** Moves the family's content folder; `family` and `path` are normalised in place.
        `madeFolder` is the outermost of the folders made for the move as it was accepted (empty
        when none was made): a move that does not complete removes them again while empty. */
    virtual void moveContentFolder (juce::String& family, juce::String& path, const juce::File& madeFolder) = 0;
    /** Makes the folder the family's library folder; `family` and `path` are normalised in place. */
    virtual void setContentFolder (juce::String& family, juce::String& path) = 0;

    //==============================================================================
    // Questions and notices, asked one at a time from the message loop, never inside the caller.

    /** Asks the user: the title, the text with its "{name}" placeholders filled from `values` and
        the buttons of `buttons` (labels split at "|"). The callback gets the 0-based index of the
        pressed button; with `autoAnswer` it gets the last button's index and nothing shows.
        `onDropped` runs instead when the question ends unanswered. */
    virtual void showDialog (const juce::String& title, const juce::String& text, const juce::String& buttons,
                             std::function<void (int)> callback = {}, bool autoAnswer = false,
                             const Values& values = {}, std::function<void()> onDropped = {}) = 0;

    /** showDialog for a question that a settings switch can answer: while the setting
        `settingsKey` (a JSON pointer such as "/confirmDestructive", true when missing) is false,
        the question is answered with its last button without being shown. */
    virtual void showConfirmation (const juce::String& title, const juce::String& text, const juce::String& buttons,
                                   std::function<void (int)> callback, const char* settingsKey,
                                   const Values& values = {}, std::function<void()> onDropped = {}) = 0;

    /** An "Error" notice with the text and one "OK" button. */
    virtual void showError (const juce::String& text) = 0;

    /** Shows a dialog the view made itself and leaves it to the host: the host keeps it until its
        button has been pressed and the callback has run, then releases it. */
    virtual void showOwnedDialog (std::unique_ptr<Kest::ModalDialog> dialog, std::function<void (int)> callback = {}) = 0;

    //==============================================================================
    /** Shows one section: a family's area by the family's index in the product manager's
        families (0, 1, ...), the download queue (-1) or the settings (-2). */
    virtual void selectSection (int section) = 0;
};
