#pragma once

// The settings section inside the real main window, on a machine whose volumes are faked: two
// volumes at scratch folders, with sizes the test chooses, and folder choices made through the
// chooser seam instead of a chooser window.

#include "tests/app/ShellTestSupport.h"
#include "tests/views/settings/FakeVolumes.h"

#include "tests/support/RunningPlugin.h"
#include "tests/support/ScratchFolder.h"
#include "views/settings/FolderChooser.h"
#include "views/settings/SettingsFamilies.h"
#include "views/settings/SettingsFrame.h"
#include "views/settings/SettingsOptions.h"
#include "views/settings/SettingsPaths.h"

#include <memory>
#include <vector>

namespace Kest::Test
{
/** A folder choice the page asked for, answered when the test says. */
struct ChooserRequest
{
    juce::String title;
    juce::File start;
    GUI_FolderChooser::Result result;
};

constexpr juce::int64 GB = 1000000000;

/** What a folder row's labels draw: the row alone, its buttons hidden meanwhile. */
inline juce::Image labelsOfRow (juce::Component& row, juce::Button& left, juce::Button& right)
{
    left.setVisible (false);
    right.setVisible (false);
    auto image = row.createComponentSnapshot (row.getLocalBounds());
    left.setVisible (true);
    right.setVisible (true);
    return image;
}

/** The rightmost column of the image with a pixel drawn in it; -1 when nothing is drawn. */
inline int rightmostDrawnColumn (const juce::Image& image)
{
    for (int x = image.getWidth(); --x >= 0;)
        for (int y = 0; y < image.getHeight(); ++y)
            if (image.getPixelAt (x, y).getAlpha() != 0)
                return x;
    return -1;
}

class SettingsFixture : public ShellFixture
{
protected:
    SettingsFixture()
    {
        machine.add (volume1(), "Data", 500 * GB, 200 * GB);
        machine.add (volume2(), "Samples", 1000 * GB, 900 * GB);
    }

    void SetUp() override { openSettings(); }

    /** Opens the window (settings JSON text) and shows the settings. */
    void openSettings (const juce::String& settingsText = "{}")
    {
        openWindow (settingsText);
        main().selectSection (MainComponent::settingsSection);
        ASSERT_TRUE (runPostedMessages());
    }

    juce::File volume1() const { return scratch / "vol1"; }
    juce::File volume2() const { return scratch / "vol2"; }

    GUI_SettingsFrame& frame() { return main().settingsFrame; }

    template <typename Page>
    Page& page (int item)
    {
        auto* found = dynamic_cast<Page*> (frame().grid.getComponentForItem (item));
        EXPECT_NE (found, nullptr);
        return *found;
    }

    GUI_SettingsPaths& paths() { return page<GUI_SettingsPaths> (1); }
    GUI_SettingsFamilies& families() { return page<GUI_SettingsFamilies> (2); }
    GUI_SettingsOptions& options() { return page<GUI_SettingsOptions> (3); }

    /** Families with these library folders (created), as the catalogue and the settings set them. */
    void setFamilies (const std::vector<std::pair<juce::String, juce::File>>& list)
    {
        std::vector<juce::String> names;
        for (const auto& [name, folder] : list)
            names.push_back (name);
        manager().families = names;
        for (const auto& [name, folder] : list)
        {
            folder.createDirectory();
            manager().setLibraryFolder (name, folder, false);
        }
        families().rebuild();
    }

    /** Scrolls the settings so that the component shows. */
    void reveal (juce::Component& c)
    {
        auto* viewport = frame().grid.getViewport();
        const auto top = viewport->getViewedComponent()->getLocalPoint (&c, juce::Point<int>()).y;
        viewport->setViewPosition (0, juce::jmax (0, top - 60));
        ASSERT_TRUE (runPostedMessages());
    }

    /** A real click on the button (scrolled into view first) with the keys held. */
    void click (juce::Button& button, juce::ModifierKeys mods = {})
    {
        reveal (button);
        Mouse::click (button, Mouse::centre (button), mods);
        juce::ModifierKeys::currentModifiers = {};
    }

    /** Waits until what the last action started has run its course: the plug-in questions
        still on their threads, then the messages they and the action posted (a question's
        answer, the error it shows, the dialog request that error makes). A loaded machine may
        take seconds over it; only a hang reaches the limit. */
    void settle()
    {
        ASSERT_TRUE (pumpUntil ([this] { return manager().pluginQueriesRunning.load() == 0; }, 30000))
            << "a plug-in question never ended";
        for (int hop = 0; hop < 3; ++hop)
        {
            auto ran = std::make_shared<bool> (false);
            juce::MessageManager::callAsync ([ran] { *ran = true; });
            ASSERT_TRUE (pumpUntil ([ran] { return *ran; }, 30000)) << "the message loop does not turn";
        }
    }

    /** The error the shared dialog shows once the last action has settled ("" when none
        shows), dismissed afterwards. */
    juce::String takeError()
    {
        settle();
        if (! dialog().isShowing())
            return {};
        const auto text = dialog().title + ": " + dialog().message;
        dialog().dismiss();
        EXPECT_TRUE (runPostedMessages());
        return text;
    }

    /** The "Move Content" dialog over the main component, when one shows. */
    Kest::ModalDialog* driveDialog() { return findDialog (main(), "Move Content"); }

    static Kest::ModalDialog* findDialog (juce::Component& parent, const juce::String& title)
    {
        for (auto* child : parent.getChildren())
        {
            if (auto* d = dynamic_cast<Kest::ModalDialog*> (child); d != nullptr && d->isShowing() && d->title == title)
                return d;
            if (auto* d = findDialog (*child, title))
                return d;
        }
        return nullptr;
    }

    bool waitForChooser (size_t count = 1)
    {
        return pumpUntil ([this, count] { return choosers.size() >= count; }, 10000);
    }

    ScratchFolder scratch { "kest-settings" };
    FakeVolumes machine;
    Kest::Platform::ScopedSystem scopedMachine { machine };
    std::vector<ChooserRequest> choosers;
    GUI_FolderChooser::ScopedReplacement chooser { [this] (const juce::String& title, const juce::File& start,
                                                           GUI_FolderChooser::Result result)
                                                   { choosers.push_back ({ title, start, std::move (result) }); } };
};
} // namespace Kest::Test
