#pragma once

#include <juce_core/juce_core.h>

#include <functional>

/** Paths that come from the server (file lists, the delete and rename lists, auto-download names)
    decide where files are written, deleted and moved. Every such path goes through this resolver
    before it touches the disk; `ProductManager::expandPath` stays for paths the program builds
    itself.

    A server path is accepted only in this form:
    - it begins with exactly one path variable, "$" + name + "$", followed by "/";
    - the rest is split on "/" and "\\"; no part may be empty, "." or "..", or hold ":" (so no
      drive letter), "$" or a control character; one trailing separator is allowed and marks a
      folder;
    - at least one part follows the variable (the variable's folder itself is never a target);
    - the variable is known and names a full path, and the result lies inside that folder. */
struct ServerPath
{
    juce::String variable; // "$morva$"
    juce::String relative; // the parts joined with "/"
    juce::File file;       // the resolved location; empty unless resolved
    bool isFolder = false; // the path ended with a separator
    juce::String error;    // why the path was refused; empty when it was accepted

    bool isValid() const noexcept { return error.isEmpty(); }

    /** The log line of a refused path: "Refused path in the <purpose>: "<path>" (<error>)". */
    juce::String describeRefusal (const juce::String& path, const juce::String& purpose) const;

    /** Checks the form only (no variable lookup): fills `variable`, `relative` and `isFolder`,
        or `error`. */
    static ServerPath parse (const juce::String& path);

    /** Checks the form, looks the variable up with `folderOf` (an empty file: unknown) and
        resolves the location. */
    static ServerPath resolve (const juce::String& path,
                               const std::function<juce::File (const juce::String& variable)>& folderOf);

    /** True when the text may stand between two separators of a server path. */
    static bool isUsablePart (const juce::String& part);

    /** Family names from the catalogue become folder names, path variables, file names and
        event names: only letters, digits, blanks, "_" and "-", 1 to 64 characters, no blank at
        either end. */
    static bool isUsableFamilyName (const juce::String& name);

    /** Server text made safe for a log line: control characters become "?" and the text is cut
        to 300 characters. */
    static juce::String forLog (const juce::String& text);
};
