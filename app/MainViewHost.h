#pragma once

#include "views/ViewHost.h"

class Controller;
class MainComponent;

/** The main component's side of what the views ask: product commands go to the controller,
    questions and notices to the main component's dialog service, section switches to the main
    component. Lives as long as the main component, which builds it before any view. */
class MainViewHost final : public ViewHost
{
public:
    MainViewHost (MainComponent& main, Controller& controller);

    void download (int id) override;
    void deleteProduct (int id) override;
    void deepVerify (int id) override;
    void cancelDownload (int id) override;
    void versionHistory (int id) override;
    void moveContentFolder (juce::String& family, juce::String& path, const juce::File& madeFolder) override;
    void setContentFolder (juce::String& family, juce::String& path) override;

    void showDialog (const juce::String& title, const juce::String& text, const juce::String& buttons,
                     std::function<void (int)> callback, bool autoAnswer, const Values& values,
                     std::function<void()> onDropped) override;
    void showConfirmation (const juce::String& title, const juce::String& text, const juce::String& buttons,
                           std::function<void (int)> callback, const char* settingsKey, const Values& values,
                           std::function<void()> onDropped) override;
    void showError (const juce::String& text) override;
    void showOwnedDialog (std::unique_ptr<Kest::ModalDialog> dialog, std::function<void (int)> callback) override;

    void selectSection (int section) override;

private:
    MainComponent& main;
    Controller& controller;

    JUCE_DECLARE_NON_COPYABLE (MainViewHost)
};
