/*
 * Forwards each view request: product and folder commands and error text go to the controller;
 * dialogs, confirmations and section switches go to the main component. It holds both by reference
 * and owns neither.
 */
#include "app/MainViewHost.h"

#include "app/Controller.h"
#include "app/MainComponent.h"

// Only stores the two references, so the main component and the controller must both outlive this
// object.
MainViewHost::MainViewHost (MainComponent& mainToUse, Controller& controllerToUse)
    : main (mainToUse), controller (controllerToUse)
{
}

// Each product command passes its id through unchanged; what the command does is decided by the
// controller alone.
void MainViewHost::download (int id) { controller.download (id); }
void MainViewHost::deleteProduct (int id) { controller.deleteProduct (id); }
void MainViewHost::deepVerify (int id) { controller.deepVerify (id); }
void MainViewHost::cancelDownload (int id) { controller.cancelDownload (id); }
void MainViewHost::versionHistory (int id) { controller.versionHistory (id); }

void MainViewHost::moveContentFolder (juce::String& family, juce::String& path, const juce::File& madeFolder)
{
    controller.moveContentFolder (family, path, madeFolder);
}

void MainViewHost::setContentFolder (juce::String& family, juce::String& path)
{
    controller.setContentFolder (family, path);
}

// The callbacks are moved on, so this object keeps nothing of a dialog once it has been passed
// along.
void MainViewHost::showDialog (const juce::String& title, const juce::String& text, const juce::String& buttons,
                               std::function<void (int)> callback, bool autoAnswer, const Values& values,
                               std::function<void()> onDropped)
{
    main.showDialog (title, text, buttons, std::move (callback), autoAnswer, values, std::move (onDropped));
}

void MainViewHost::showConfirmation (const juce::String& title, const juce::String& text, const juce::String& buttons,
                                     std::function<void (int)> callback, const char* settingsKey,
                                     const Values& values, std::function<void()> onDropped)
{
    MainComponent::showConfirmationFor (&main, title, text, buttons, std::move (callback), settingsKey, values,
                                        std::move (onDropped));
}

// Error text goes to the controller, unlike the dialogs, which go to the main component.
void MainViewHost::showError (const juce::String& text) { controller.showError (text); }

void MainViewHost::showOwnedDialog (std::unique_ptr<Kest::ModalDialog> dialog, std::function<void (int)> callback)
{
    MainComponent::showOwnedDialogFor (&main, std::move (dialog), std::move (callback));
}

void MainViewHost::selectSection (int section) { main.selectSection (section); }
