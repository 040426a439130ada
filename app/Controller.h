#pragma once

#include "app/VersionHistoryRequest.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

class ProductManager;

namespace product
{
struct Info;
}

/** Turns the user's product commands (cards, card menus, headers, the families page) into
    product-manager operations, asking first where a product is in development, where an install
    can bring its expansions, or where a command destroys work. Every question goes through the
    dialog service of the main component that holds `parent`; the answer is applied to the
    product as it is then, through the product manager's own checks. Message thread only. */
class Controller
{
public:
    Controller (juce::Component& parent, ProductManager& productManager);

    /** Installs or updates: asks before updating an expansion in development, and offers a
        family's missing expansions with its main product. */
    void download (int id);
    /** Uninstalls after a question ("/confirmDestructive" may answer it; never for a product in
        development). */
    void deleteProduct (int id);
    /** Checks every file by its checksum and repairs what is outdated; asks first for an
        expansion in development. */
    void deepVerify (int id);
    /** Stops a download, asking first ("/confirmDestructive" may answer) with the queue paused
        until the question ends, however it ends. Verifications stop at once. */
    void cancelDownload (int id);
    /** Fetches the product's version history from the account server in the background and,
        once it arrived, shows it (or an error naming the server) over the main component. While
        one history is on its way, asking for another does nothing. */
    void versionHistory (int id);
    /** An "Error" notice with the text. */
    void showError (const juce::String& text);

    /** Moves the family's content folder; the arguments are normalised in place (see
        normaliseFolder). A folder that is empty or the root is refused with an error.
        `madeFolder`: the outermost folder made for the move as it was accepted, if any. */
    void moveContentFolder (juce::String& family, juce::String& path, const juce::File& madeFolder = {});
    /** Stops all work and makes the folder the family's library folder (created when missing);
        normalised and refused like moveContentFolder. A folder that cannot be stored is not
        taken, and an error says why. */
    void setContentFolder (juce::String& family, juce::String& path);

    /** `family` up to its first ":"; `path` without its trailing "/" characters plus one "/"
        ("\\" read as "/" where it is the system's separator). True when the path names a folder
        that may take content: a full path other than the root. */
    static bool normaliseFolder (juce::String& family, juce::String& path);

    juce::Component& parent;
    ProductManager& productManager;
    /** The version history on its way, if any. */
    VersionHistoryRequest historyRequest;

private:
    /** "<name> is in development. Are you sure you want to <verb>? ..." with " Stop | I understand ";
        any answer resumes the queue, "I understand" runs the action. */
    void askAboutDevelopmentBuild (const product::Info& product, const juce::String& title, const juce::String& verb,
                                   std::function<void()> action);
    /** Logs and shows the refusal of a folder. */
    void refuseFolder (const juce::String& family, const juce::String& path);

    JUCE_DECLARE_NON_COPYABLE (Controller)
};
