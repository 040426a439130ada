#pragma once

#include "views/ProductListOrder.h"
#include "views/ProgressFormatter.h"
#include "views/headers/Button.h"
#include "views/headers/HeaderText.h"
#include "views/headers/ProgressBar.h"
#include "views/headers/SearchBox.h"
#include "views/headers/ViewButton.h"

#include <functional>

class ViewHost;

/** The second item of a family's content area and its sticky header, 101 pixels high: the
    title "Expansions", the search box, the "Filter" button with the filter and sort menu, the
    menu button with the bulk actions, the (hidden) view switch and, while downloads are queued,
    the batch figures, a progress bar and a cancel button. The content area sets the callbacks
    and `ids` (the expansions it shows, in their order); the bulk actions act on the product
    manager directly, the cancel button asks through the host first. Message thread only. */
class GUI_ExpHeader : public juce::Component,
                      public ProductListOrder
{
public:
    GUI_ExpHeader (ViewHost& host, ProductManager& productManager, ProgressFormatter& progressFormatter);
    ~GUI_ExpHeader() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    /** The filter button's menu: the filters, then the sorts, the current ones ticked. Choosing an
        item stores its number and calls onFilterChanged with both. */
    juce::PopupMenu createFilterMenu();
    /** The menu button's menu: "Install All", "Update All", "Verify All", "Uninstall All". */
    juce::PopupMenu createBulkMenu();

    // The bulk actions, on a copy of `ids` in order. Products in development are left out of all
    // four: the single commands ask before touching their work files.
    /** Queues every listed product (the manager ignores what it cannot download). */
    void installAll();
    /** Queues every listed product that has an update. */
    void updateAll();
    /** Queues a deep verification, with an update when outdated, of every listed product. */
    void verifyAll();
    /** Asks first (as a single uninstall does, unless "/confirmDestructive" is off), then deletes
        every listed idle product that may be uninstalled; busy ones are skipped. Nothing is asked
        when there is nothing to uninstall. */
    void uninstallAll();

    /** The right edge of the view switch for a header of that width: the right edge of the last
        column of cards that fits, or 20 pixels from the right. */
    static int viewButtonRight (int width);

    std::function<void (int filter, int sort)> onFilterChanged;
    ViewHost& host;
    ProductManager& productManager;
    ProgressFormatter& progressFormatter;
    juce::Array<int> ids;
    GUI_HeaderText title { "Expansions", "Expansions" };
    GUI_SearchBox searchBox;
    GUI_Button filterButton { "Filter" };
    GUI_Button menuButton { "menu" };
    GUI_ViewButton viewButton;
    GUI_ProgressBar progressBar;
    GUI_Button cancelButton { "Cancel" };
    int filter = owned;
    int sort = alphabetical;

private:
    /** The listed products that a bulk action may touch: known and not in development. */
    juce::Array<int> bulkTargets() const;
    /** The bulk targets that are idle and may be uninstalled. */
    juce::Array<int> uninstallTargets() const;
    void choose (int* setting, int value);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GUI_ExpHeader)
};
