// The toolkit's popup windows: a menu with ticks, a section, shortcuts and an open sub-menu,
// inside its window and on the desktop, and a tooltip with a dimmed line.
#include "tests/screens/Screens.h"

#include "modules/widgets/PathButton.h"
#include "modules/widgets/style/LookAndFeel.h"

using namespace Kest::Test;

namespace
{
juce::PopupMenu makeMenu()
{
    juce::PopupMenu sort;
    sort.addItem (juce::PopupMenu::Item ("Name").setID (11).setTicked (true));
    sort.addItem (juce::PopupMenu::Item ("Date of purchase").setID (12));
    sort.addItem (juce::PopupMenu::Item ("Size").setID (13));

    juce::PopupMenu menu;
    menu.addSectionHeader ("Grand Piano");
    menu.addItem (juce::PopupMenu::Item ("Install").setID (1));
    menu.addItem (juce::PopupMenu::Item ("Verify files").setID (2).setTicked (true));
    auto copy = juce::PopupMenu::Item ("Copy name").setID (3);
    copy.shortcutKeyDescription = "Ctrl+C";
    menu.addItem (copy);
    menu.addItem (juce::PopupMenu::Item ("Uninstall").setID (4).setEnabled (false));
    menu.addSeparator();
    menu.addSubMenu ("Sort by", sort);
    menu.addItem (juce::PopupMenu::Item ("Show in folder").setID (5));
    return menu;
}

/** The menu windows on screen, newest last. */
juce::Array<juce::Component*> menuWindows (juce::Component* parent)
{
    juce::Array<juce::Component*> windows;
    if (parent != nullptr)
    {
        for (auto* c : parent->getChildren())
            if (c->getName() == "menu")
                windows.add (c);
    }
    else
    {
        for (int i = 0; i < juce::Desktop::getInstance().getNumComponents(); ++i)
            if (auto* c = juce::Desktop::getInstance().getComponent (i); c->getName() == "menu")
                windows.add (c);
    }
    return windows;
}

/** Opens the menu from the button, opens its sub-menu by resting the pointer on it and points
    at the sub-menu's second item. The menu windows are children of `parent`, or desktop
    windows when it is null. */
void openMenu (juce::Component& button, juce::Component* parent)
{
    auto options = juce::PopupMenu::Options().withTargetComponent (&button);
    if (parent != nullptr)
        options = options.withParentComponent (parent);
    makeMenu().showMenuAsync (options);
    pumpUntil ([&] { return menuWindows (parent).size() == 1; }, 2000);
    pumpMessages (200);

    auto* window = menuWindows (parent).getFirst();
    if (window == nullptr)
        return;
    auto* subMenuItem = window->getChildComponent (6); // header, 4 items, separator, "Sort by"
    Mouse::move (*subMenuItem, Mouse::centre (*subMenuItem));
    pumpUntil ([&] { return menuWindows (parent).size() == 2; }, 3000);
    pumpMessages (200);
    if (auto* subMenu = menuWindows (parent)[1])
    {
        auto* item = subMenu->getChildComponent (1);
        Mouse::move (*item, Mouse::centre (*item).translated (-20.0f, 0.0f));
        pumpMessages (300);
    }
}

/** A window with a menu button at its top left. */
struct MenuPanel : public juce::Component
{
    MenuPanel()
    {
        setSize (560, 380);
        addAndMakeVisible (button);
        button.setBounds (20, 20, 28, 28);
    }

    Kest::PathButton button { "ellipsis-v.svg", 0.2f, true };
};

juce::Image closeMenus (Kest::Screens::Context& screen, juce::Image captured)
{
    juce::PopupMenu::dismissAllActiveMenus();
    screen.wait (100);
    return captured;
}
} // namespace

KEST_SCREEN (toolkit_popup_menu)
{
    MenuPanel panel;
    screen.show (panel);
    openMenu (panel.button, &panel);
    return closeMenus (screen, screen.capture (panel));
}

// On a desktop without translucent windows a menu window stays opaque and square, without a
// shadow window: this is what the user sees there.
KEST_SCREEN (toolkit_popup_menu_desktop)
{
    MenuPanel panel;
    auto& window = screen.show (panel);
    openMenu (panel.button, nullptr);
    return closeMenus (screen, screen.grabScreen (window.getScreenBounds()));
}

KEST_SCREEN (toolkit_tooltip)
{
    juce::Component panel;
    panel.setSize (520, 200);
    Kest::PathButton button ("question-circle.svg", 0.15f, true);
    button.setTooltip ("Verify all files of this library\n#Shift-click: verify only C# Minor samples");
    panel.addAndMakeVisible (button);
    button.setBounds (40, 40, 32, 32);
    juce::TooltipWindow tooltips (nullptr, 300);
    auto& window = screen.show (panel);

    Mouse::move (button, { 10.0f, 10.0f });
    screen.wait (150);
    Mouse::move (button, { 12.0f, 12.0f });
    pumpUntil ([&] { return tooltips.isVisible(); }, 3000);
    screen.wait (200);
    return screen.grabScreen (window.getScreenBounds());
}
