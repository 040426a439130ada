#pragma once

// The real main window on the test display, with its settings file written first, and what the
// shell's tests look at: the shared dialog, the pools of the product manager held still.

#include <gtest/gtest.h>

#include "app/MainComponent.h"
#include "app/MainWindow.h"
#include "modules/core/Globals.h"
#include "modules/platform/WindowEvents.h"
#include "tests/support/GateJob.h"
#include "tests/support/PeerEvents.h"
#include "views/LookAndFeel.h"

#include <memory>

namespace Kest::Test
{
/** The main window as the application builds it, made and deleted by each test; `Base` is the
    test class it builds on (a suite with a stand-in server, for one). */
template <typename Base = ::testing::Test>
class ShellFixtureOn : public Base
{
protected:
    void TearDown() override { closeWindow(); }

    static juce::File settingsFile() { return dataFolder.getChildFile ("settings.json"); }

    /** Writes the settings (JSON text; empty: no file) and opens the window. */
    void openWindow (const juce::String& settingsText = "{}")
    {
        settingsFile().deleteFile();
        if (settingsText.isNotEmpty())
            settingsFile().replaceWithText (settingsText);
        MainComponent::startsSignInChain = startsSignInChain;
        window = std::make_unique<ZubitApplication::MainWindow> ("Kest Zubit 3.1.1", lookAndFeel);
        MainComponent::startsSignInChain = true;
        // As the program does once its window is open: window events read while asking the
        // display something are handled.
        Kest::Platform::handleEveryQueuedWindowEvent();
        window->toFront (true);
        pumpMessages (300);
        if (auto* peer = window->getPeer(); peer != nullptr && ! peer->isFocused())
        {
            peer->grabFocus();
            pumpUntil ([peer] { return peer->isFocused(); }, 10000);
        }
    }

    void closeWindow()
    {
        if (gate != nullptr)
        {
            gate->signal();
            main().productManager.stopAll();
            gate = nullptr;
        }
        window = nullptr;
    }

    MainComponent& main() { return *window->getMainComponent(); }
    Kest::ModalDialog& dialog() { return main().dialog; }
    ProductManager& manager() { return main().productManager; }

    /** True once the shared dialog shows (the posted request has run). */
    bool dialogShown() { return pumpUntil ([this] { return dialog().isShowing(); }, 20000); }

    /** The dialog shown last, if it is one of the main component's own; a dialog whose content
        arrives in the background (a history, or the error) shows once it is there. */
    Kest::ModalDialog* ownDialog()
    {
        pumpUntil ([this] { return main().getNumOwnedDialogs() > 0; }, 15000);
        pumpMessages (50);
        const auto& open = Kest::Modal::getOpenModals();
        return main().getNumOwnedDialogs() > 0 && ! open.isEmpty() ? dynamic_cast<Kest::ModalDialog*> (open.getLast()) : nullptr;
    }

    /** Makes the window the active one again, as a window manager does when a menu goes, and waits
        (a loaded display can take its time) until `settled` holds. A focus change the display
        still had on its way when this began may take the window's focus away again; the window
        is then activated once more, as the window manager would. */
    bool activateWindowUntil (const std::function<bool()>& settled, int timeoutMs = 10000)
    {
        return pumpUntil ([this, &settled]
        {
            if (auto* peer = window->getPeer(); peer != nullptr && ! peer->isFocused())
                peer->grabFocus();
            return settled();
        }, timeoutMs);
    }

    /** Holds the download and task pools, so that queued jobs wait where a test can see them. */
    void holdPools()
    {
        gate = std::make_shared<juce::WaitableEvent>();
        manager().downloadPool.addJob (new GateJob (gate), true);
        manager().taskPool.addJob (new GateJob (gate), true);
    }

    /** Holds the pools and queues a download of a made-up Morva product (id 7, "Pads") into
        `library`, where it waits. */
    void queueHeldDownload (const juce::File& library)
    {
        holdPools();
        product::Instance record;
        record.id = 7;
        record.family = "Morva";
        record.name = "Pads";
        manager().addProduct (record).installState = product::InstallState::NotInstalled;
        manager().pathVariables["$morva$"] = library;
        manager().download (7, false);
    }

    /** Whether the pool holds a job of that name (queued or running). */
    static bool poolHasJob (juce::ThreadPool& pool, const juce::String& name)
    {
        return pool.getNamesOfAllJobs (false).contains (name);
    }

    /** Whether the window starts the update check and the sign-in; most tests look at other
        things and leave the window signed out and unasked. */
    bool startsSignInChain = false;
    GUI_LookAndFeel lookAndFeel;
    std::unique_ptr<ZubitApplication::MainWindow> window;
    std::shared_ptr<juce::WaitableEvent> gate;
};

using ShellFixture = ShellFixtureOn<>;
} // namespace Kest::Test
