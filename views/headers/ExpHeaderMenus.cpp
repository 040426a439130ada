/*
 * Builds the expansion header's two popup menus and runs the bulk actions they offer. Each menu
 * callback holds a SafePointer, so choosing an item after the header is gone does nothing. Filter
 * and sort items share one helper that takes a pointer to the member they set; choosing one goes
 * through choose, which stores the value and reports both settings. Every bulk action starts from
 * bulkTargets, the listed ids with a known record that is not in development. Uninstall narrows
 * these further and works them out again after the user confirms.
 */
#include "views/headers/ExpHeader.h"

#include "views/headers/QueueControls.h"

// setting always points at this header's own filter or sort field, so the callback receives both
// current values with the changed one already stored.
void GUI_ExpHeader::choose (int* setting, int value)
{
    *setting = value;
    if (onFilterChanged)
        onFilterChanged (filter, sort);
}

juce::PopupMenu GUI_ExpHeader::createFilterMenu()
{
    const juce::Component::SafePointer<GUI_ExpHeader> header (this);
    juce::PopupMenu menu;
    menu.setLookAndFeel (&getLookAndFeel());

    // The tick compares the member's current value with the item's value. The callback keeps the
    // member pointer and looks it up on the live header only when the item is chosen.
    const auto add = [&] (const char* text, int GUI_ExpHeader::*setting, int value)
    {
        menu.addItem (text, true, this->*setting == value, [header, setting, value]
                      {
                          if (auto* h = header.getComponent())
                              h->choose (&(h->*setting), value);
                      });
    };
    add ("Owned", &GUI_ExpHeader::filter, owned);
    add ("Installed", &GUI_ExpHeader::filter, installed);
    menu.addSeparator();
    add ("New", &GUI_ExpHeader::filter, newReleases);
    add ("Free", &GUI_ExpHeader::filter, freeProducts);
    add ("Not installed", &GUI_ExpHeader::filter, notInstalled);
    add ("Outdated", &GUI_ExpHeader::filter, outdated);
    menu.addSeparator();
    add ("Alphabetical", &GUI_ExpHeader::sort, alphabetical);
    add ("Purchase Date", &GUI_ExpHeader::sort, purchaseDate);
    add ("Release Date", &GUI_ExpHeader::sort, releaseDate);
    return menu;
}

juce::PopupMenu GUI_ExpHeader::createBulkMenu()
{
    const juce::Component::SafePointer<GUI_ExpHeader> header (this);
    // Turns a member-function pointer into a menu callback that runs it only while the header
    // exists.
    const auto run = [header] (void (GUI_ExpHeader::*action)())
    {
        return [header, action]
        {
            if (auto* h = header.getComponent())
                (h->*action)();
        };
    };

    juce::PopupMenu menu;
    menu.setLookAndFeel (&getLookAndFeel());
    menu.addItem ("Install All", run (&GUI_ExpHeader::installAll));
    menu.addItem ("Update All", run (&GUI_ExpHeader::updateAll));
    menu.addSeparator();
    menu.addItem ("Verify All", run (&GUI_ExpHeader::verifyAll));
    menu.addItem ("Uninstall All", run (&GUI_ExpHeader::uninstallAll));
    return menu;
}

juce::Array<int> GUI_ExpHeader::bulkTargets() const
{
    juce::Array<int> targets;
    // getProduct is reached only after hasProduct confirms the id, so unknown ids are dropped
    // rather than looked up.
    for (const auto id : ids)
        if (productManager.hasProduct (id) && ! productManager.getProduct (id).inDevelopment)
            targets.add (id);
    return targets;
}

void GUI_ExpHeader::installAll()
{
    for (const auto id : bulkTargets())
        productManager.download (id, false);
}

void GUI_ExpHeader::updateAll()
{
    // Only records in the UpdateAvailable state are queued; products that are not installed or
    // already current are passed over.
    for (const auto id : bulkTargets())
        if (productManager.getProduct (id).installState == product::UpdateAvailable)
            productManager.download (id, false);
}

void GUI_ExpHeader::verifyAll()
{
    for (const auto id : bulkTargets())
        productManager.verifyProduct (id, true, true);
}

juce::Array<int> GUI_ExpHeader::uninstallTargets() const
{
    juce::Array<int> targets;
    // A product must be both idle and allowed to be uninstalled by the manager.
    for (const auto id : bulkTargets())
        if (productManager.getProduct (id).isIdle() && productManager.canUninstall (id))
            targets.add (id);
    return targets;
}

void GUI_ExpHeader::uninstallAll()
{
    // The count only picks the prompt's wording and skips the prompt when it is zero; the callback
    // does not use it.
    const auto count = uninstallTargets().size();
    if (count == 0)
        return;

    // The products are looked at again once the answer is in: what became busy meanwhile is
    // skipped, as when nothing was asked.
    const juce::Component::SafePointer<GUI_ExpHeader> header (this);
    // With one target the prompt is the singular sentence; with 3 it reads "uninstall all 3
    // installed expansions".
    QueueControls::confirmDestructive (host, "Uninstall",
                                       count == 1 ? juce::String ("Are you sure you want to uninstall the installed expansion?")
                                                  : "Are you sure you want to uninstall all " + juce::String (count) + " installed expansions?",
                                       " Keep | Uninstall ", [header]
    {
        if (auto* h = header.getComponent())
            for (const auto id : h->uninstallTargets())
                h->productManager.deleteProduct (id);
    });
}
