#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

/** Asks the user for a folder with the system's chooser (the framework's own window where the
    system has none), asynchronously. The result arrives on the message thread: the folder, or
    an empty file when the chooser was cancelled. The chooser lives as long as its result is
    pending. Tests put a chooser of their own in its place with ScopedReplacement. */
class GUI_FolderChooser
{
public:
    using Result = std::function<void (const juce::File&)>;
    using Chooser = std::function<void (const juce::String& title, const juce::File& start, Result result)>;

    static void chooseFolder (const juce::String& title, const juce::File& start, Result result);

    /** Replaces the chooser for its scope. */
    class ScopedReplacement
    {
    public:
        explicit ScopedReplacement (Chooser replacement);
        ~ScopedReplacement();
        ScopedReplacement (const ScopedReplacement&) = delete;
        ScopedReplacement& operator= (const ScopedReplacement&) = delete;

    private:
        Chooser previous;
    };

private:
    static Chooser& replacement();
};
