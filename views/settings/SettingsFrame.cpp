/*
 * Acts as the grid's model for four settings pages. Each index gets a page built on first request,
 * or keeps the one the grid hands back when its type fits. layoutItems stacks the pages centred, a
 * gap apart. Product reloads and finished content moves make the grid ask for its items again.
 * Folder requests go to the families page among the descendants, or straight to the host when
 * there is no such page.
 */
#include "views/settings/SettingsFrame.h"

#include "products/ProductManager.h"
#include "views/ViewHost.h"

#include "views/settings/SettingsFamilies.h"
#include "views/settings/SettingsHeader.h"
#include "views/settings/SettingsOptions.h"
#include "views/settings/SettingsPaths.h"

namespace
{
/** The first families page among the component's descendants, nearer levels first. */
GUI_SettingsFamilies* findFamiliesPage (juce::Component& parent)
{
    // All direct children are tested before any child's subtree is searched, so a page that is a
    // direct child wins over one nested deeper.
    for (auto* child : parent.getChildren())
        if (auto* page = dynamic_cast<GUI_SettingsFamilies*> (child))
            return page;
    for (auto* child : parent.getChildren())
        if (auto* page = findFamiliesPage (*child))
            return page;
    return nullptr;
}

template <typename Page>
bool isA (juce::Component* component)
{
    return dynamic_cast<Page*> (component) != nullptr;
}
} // namespace

GUI_SettingsFrame::GUI_SettingsFrame (Kest::JsonFile& settingsFile, ViewHost& hostToUse, ProductManager& manager)
    : settings (settingsFile), host (hostToUse), productManager (manager)
{
    grid.setWantsKeyboardFocus (false);
    grid.getVerticalScrollBar().setAutoHide (false);
    grid.getViewport()->setScrollBarThickness (12);
    grid.setColour (juce::ListBox::backgroundColourId, juce::Colour (0x00000000));
    grid.hGap = gap;
    grid.vGap = gap;

    grid.setModel (this);
    addAndMakeVisible (grid);
    productManager.addListener (this);
}

GUI_SettingsFrame::~GUI_SettingsFrame()
{
    productManager.removeListener (this);
    grid.setModel (nullptr);
}

void GUI_SettingsFrame::resized()
{
    grid.setBounds (getLocalBounds());
}

void GUI_SettingsFrame::visibilityChanged()
{
    if (! isVisible())
        return;
    // Folders can appear or vanish while the settings are hidden, with no product event, so the
    // families page rereads them each time the frame shows.
    if (auto* page = findFamiliesPage (*this))
        page->refreshPaths();
}

int GUI_SettingsFrame::getNumItems()
{
    return 4;
}

juce::Component* GUI_SettingsFrame::refreshComponentForItem (int item, bool, juce::Component* existing)
{
    if (! juce::isPositiveAndBelow (item, 4))
        return nullptr;

    juce::Component* page = nullptr;
    // A page is reused only when its type belongs at this index. Any other component the grid
    // offers is deleted and a fresh page is built, so index 2 always gets a families page.
    const bool reuse = (item == 0 && isA<GUI_SettingsHeader> (existing)) || (item == 1 && isA<GUI_SettingsPaths> (existing))
                       || (item == 2 && isA<GUI_SettingsFamilies> (existing)) || (item == 3 && isA<GUI_SettingsOptions> (existing));
    if (reuse)
    {
        page = existing;
    }
    else
    {
        delete existing;
        switch (item)
        {
            case 0:
                page = new GUI_SettingsHeader();
                break;
            case 1:
            {
                auto* paths = new GUI_SettingsPaths (settings, host, productManager);
                paths->refresh();
                page = paths;
                break;
            }
            case 2:
            {
                auto* families = new GUI_SettingsFamilies (host, productManager);
                families->rebuild();
                page = families;
                break;
            }
            default:
                page = new GUI_SettingsOptions (settings, productManager);
                break;
        }
    }

    // The width is the grid's less 20, capped at 650 and floored at 0: a grid 800 wide gives 650,
    // one 500 wide gives 480, and one 10 wide gives 0. The page's own height is kept.
    page->setSize (juce::jmax (0, juce::jmin (grid.getWidth(), maxPageWidth + 20) - 20), page->getHeight());
    return page;
}

bool GUI_SettingsFrame::layoutItems()
{
    // Centred on the width left of the scroll bar the viewport keeps (shown or not): the look and
    // feel's default scroll-bar width is not the one this viewport uses.
    const auto* viewport = grid.getViewport();
    // With a viewport 700 wide and a 12-pixel bar, the pages centre on x 344.
    const int centre = (viewport->getWidth() - viewport->getScrollBarThickness()) / 2;

    int bottom = 0;
    // Each holder goes a gap below the lowest bottom so far, the first at y 35. An index with no
    // component is skipped and leaves no space.
    for (int i = 0; i < getNumItems(); ++i)
    {
        auto* page = grid.getComponentForItem (i);
        if (page == nullptr)
            continue;
        if (auto* holder = page->getParentComponent())
        {
            holder->setTopLeftPosition (centre - page->getWidth() / 2, grid.vGap + bottom);
            bottom = juce::jmax (bottom, holder->getBottom());
        }
    }
    return true;
}

void GUI_SettingsFrame::productsChanged()
{
    grid.updateContent();
}

void GUI_SettingsFrame::taskStateChanged (ProductManager::Task task, ProductManager::State state, float)
{
    // Only a finished move reloads the items; progress and other tasks leave the grid alone.
    if (task == ProductManager::Task::MoveContentFolder && state == ProductManager::State::Finished)
        grid.updateContent();
}

void GUI_SettingsFrame::resetFamilyFolders (const juce::StringArray& families)
{
    if (auto* page = findFamiliesPage (*this))
    {
        page->resetFamilyFolders (families);
        return;
    }

    // Without a families page the folders go back to their defaults directly.
    for (auto family : families)
    {
        // Without the page, each family goes straight to its default library folder, with none of
        // the row's checks, moves or elevation.
        auto folder = productManager.getDefaultLibraryFolder (family, false).getFullPathName();
        host.setContentFolder (family, folder);
    }
}
