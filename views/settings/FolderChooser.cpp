/*
 * A function-local static holds the optional replacement chooser. chooseFolder calls it when set;
 * otherwise it launches the framework's chooser. ScopedReplacement restores the previous chooser
 * on destruction, so nested replacements unwind in reverse order.
 */
#include "views/settings/FolderChooser.h"

GUI_FolderChooser::Chooser& GUI_FolderChooser::replacement()
{
    static Chooser chooser;
    return chooser;
}

void GUI_FolderChooser::chooseFolder (const juce::String& title, const juce::File& start, Result result)
{
    if (auto& chooser = replacement())
    {
        chooser (title, start, std::move (result));
        return;
    }

    // The callback holds the shared pointer, keeping the chooser alive until it reports.
    auto fileChooser = std::make_shared<juce::FileChooser> (title, start, juce::String(), true);
    fileChooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectDirectories,
                              [fileChooser, result = std::move (result)] (const juce::FileChooser& done)
                              { result (done.getResult()); });
}

GUI_FolderChooser::ScopedReplacement::ScopedReplacement (Chooser chooser) : previous (std::move (replacement()))
{
    replacement() = std::move (chooser);
}

GUI_FolderChooser::ScopedReplacement::~ScopedReplacement()
{
    replacement() = std::move (previous);
}
