#pragma once

#include "app/ZubitApplication.h"
#include "modules/core/JsonFile.h"

/** The program's one top-level window. It owns the application settings ("settings.json" in
    the data folder), applies their server settings before any content exists, and turns its
    close button into the application's quit request. Its content, the main component, is built
    here once the settings are in place. */
class ZubitApplication::MainWindow : public juce::DocumentWindow
{
public:
    explicit MainWindow (const juce::String& title);
    ~MainWindow() override;

    void closeButtonPressed() override;

    /** True when the content asked the user instead of letting the program quit (while
        downloads run); the application then waits for the answer. */
    bool asksBeforeQuitting();

    Kest::JsonFile& getSettings() { return settings; }

private:
    Kest::JsonFile settings;

    JUCE_DECLARE_NON_COPYABLE (MainWindow)
};
