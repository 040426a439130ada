#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace Kest
{
/** The accessibility actions of an item of a list-like view:
    - focus: scroll the item into view and select it alone;
    - press: focus, then Return on the view, so its model hears about the now selected item;
    - toggle: flip the item's selection.

    ItemType has a member `owner` (the view) offering `scrollToEnsureItemIsOnscreen (int)`,
    `selectItemInternal (int, bool, bool)`, `keyPressed (const juce::KeyPress&)` and
    `flipItemSelection (int)`, and keeps its `itemNumber` up to date. The actions read the item's
    number when they run; the view outlives its items. */
template <typename ItemType>
juce::AccessibilityActions getListRowAccessibilityActions (ItemType& item)
{
    auto onFocus = [&item]
    {
        auto& owner = item.owner;
        const int number = item.itemNumber;
        owner.scrollToEnsureItemIsOnscreen (number);
        owner.selectItemInternal (number, false, true);
    };

    auto onPress = [&item, onFocus]
    {
        auto& owner = item.owner; // the selection may rebuild the items: keep only the view
        onFocus();
        owner.keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
    };

    auto onToggle = [&item] { item.owner.flipItemSelection (item.itemNumber); };

    return juce::AccessibilityActions()
        .addAction (juce::AccessibilityActionType::focus, std::move (onFocus))
        .addAction (juce::AccessibilityActionType::press, std::move (onPress))
        .addAction (juce::AccessibilityActionType::toggle, std::move (onToggle));
}
} // namespace Kest
