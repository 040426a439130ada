/*
 * Lays out and drives the sidebar. Family buttons built from the product manager sit in a
 * scrolling column, with the queue and settings buttons pinned near the bottom, all in one radio
 * group. A click that turns a button on calls select, which asks the owner's onSelect callback.
 * The owner may answer through sectionShown during that call; the highlight then follows what was
 * shown, and only a family shown as asked is stored. Product changes arrive through the listener,
 * are coalesced by the async updater, and rebuild the buttons before the stored family is selected
 * again.
 */
#include "app/Sidebar.h"

#include "app/SidebarButtonLook.h"
#include "modules/core/JsonFile.h"
#include "views/Icons.h"
#include "views/Palette.h"

namespace
{
constexpr int buttonX = 11;
constexpr int buttonWidth = 146;
// Sizes are in pixels. Family buttons start 145 below the top, one every 44, leaving 5 between
// them; the queue button's top lies 129 above the bottom.
constexpr int firstFamilyY = 145;
constexpr int familyPitch = 44;
constexpr int familyHeight = 39;
constexpr int queueHeight = 67;
constexpr int queueFromBottom = 129;
constexpr int settingsHeight = 39;
constexpr int columnScrollBarThickness = 6;
// Names no section; getHighlightedSection returns it when no button is on.
constexpr int noSection = -3;

/** Scrolls the family column just far enough for the button to show whole. */
void scrollIntoView (juce::Viewport& column, const juce::Component& button)
{
    // A button already wholly visible leaves the view alone. Otherwise the view aligns the
    // button's top when it starts above the view, or its bottom when it ends below.
    const auto area = column.getViewArea();
    if (button.getY() < area.getY())
        column.setViewPosition (0, button.getY());
    else if (button.getBottom() > area.getBottom())
        column.setViewPosition (0, button.getBottom() - area.getHeight());
}
} // namespace

//==============================================================================
GUI_Sidebar::GUI_SidebarButton::GUI_SidebarButton (const juce::String& family) : juce::TextButton (family) {}

GUI_Sidebar::GUI_SidebarButton::~GUI_SidebarButton() = default;

void GUI_Sidebar::GUI_SidebarButton::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    using namespace SidebarButtonLook;
    paintBackground (g, *this, fillFor (*this, highlighted, down), 5.0f);
    g.setColour (Palette::sidebarText);
    g.setFont (fontFor (*this, 600, 14.0f));
    drawText (g, getButtonText(), { 15.0f, 0.0f, (float) juce::jmax (0, getWidth() - 30), (float) getHeight() },
              juce::Justification::centredLeft);
}

void GUI_Sidebar::GUI_SidebarButton::focusGained (FocusChangeType cause)
{
    juce::TextButton::focusGained (cause);
    // Family buttons are children of the list inside the viewport, so the nearest Viewport parent
    // is the family column.
    if (auto* column = findParentComponentOfClass<juce::Viewport>())
        scrollIntoView (*column, *this);
}

//==============================================================================
GUI_Sidebar::GUI_Sidebar (Kest::JsonFile& settingsToUse, ProductManager& manager, ProgressFormatter& formatter,
                          std::function<void (int)> onSelectToUse)
    : settings (settingsToUse),
      productManager (manager),
      progressFormatter (formatter),
      queueButton (formatter, "Queued..."),
      settingsButton ("Settings"),
      onSelect (std::move (onSelectToUse))
{
    setTitle ("sidebar");
    setDescription ("sidebar");
    setFocusContainerType (juce::Component::FocusContainerType::focusContainer);

    // Passing false keeps the list owned by the sidebar, not by the viewport.
    familyColumn.setViewedComponent (&familyList, false);
    familyColumn.setScrollBarsShown (true, false);
    familyColumn.setScrollBarThickness (columnScrollBarThickness);
    // Neither the column nor the list takes focus, so keyboard focus moves straight between the
    // buttons.
    familyColumn.setWantsKeyboardFocus (false);
    familyList.setWantsKeyboardFocus (false);
    addAndMakeVisible (familyColumn);

    // A radio button that the group turns off sends a click too: only the button turned on selects.
    queueButton.onClick = [this] { if (queueButton.getToggleState()) select (-1); };
    queueButton.setRadioGroupId (radioGroup, juce::sendNotification);
    queueButton.setClickingTogglesState (true);
    addAndMakeVisible (queueButton);

    settingsButton.onClick = [this] { if (settingsButton.getToggleState()) select (-2); };
    settingsButton.setRadioGroupId (radioGroup, juce::sendNotification);
    settingsButton.setClickingTogglesState (true);
    addAndMakeVisible (settingsButton);

    // From here on, productsChanged may schedule a rebuild; the destructor removes the listener
    // first.
    productManager.addListener (this);
}

GUI_Sidebar::~GUI_Sidebar()
{
    productManager.removeListener (this);
    cancelPendingUpdate();
    while (! familyButtons.isEmpty())
        familyButtons.removeLast();
}

//==============================================================================
void GUI_Sidebar::select (int section)
{
    // Cleared before the callback, so only a report made during this call counts.
    reportedSection.reset();
    if (onSelect)
        onSelect (section);

    // The owner may refuse or change the section; an owner that reports nothing showed it.
    const int shown = reportedSection.value_or (section);
    reportedSection.reset();
    highlight (shown);

    // A refused or changed section is highlighted but not stored. For example, asking for family 2
    // while the owner reports -2 highlights settings and leaves "/ui/selectedFamily" as it was.
    if (shown != section)
        return;
    const auto& families = productManager.getFamilies();
    // The queue (-1) and settings (-2) are never stored, and an index past the family list is
    // ignored.
    if (section >= 0 && section < (int) families.size())
    {
        Kest::setValueAtPointer (settings.root, selectedFamilyKey, families[(size_t) section]);
        settings.save();
    }
}

void GUI_Sidebar::sectionShown (int section)
{
    // A report made outside a select is cleared at the start of the next select, so only the
    // highlight moves.
    reportedSection = section;
    highlight (section);
}

void GUI_Sidebar::highlight (int section)
{
    // Every family button is set, on only for the matching index. dontSendNotification keeps
    // onClick from running, so highlighting never calls select back.
    for (int j = 0; j < familyButtons.size(); ++j)
        familyButtons.getUnchecked (j)->setToggleState (j == section, juce::dontSendNotification);
    // OwnedArray's operator[] gives null for an out-of-range index, so -1, -2 and -3 scroll
    // nothing.
    if (auto* shown = familyButtons[section])
        scrollIntoView (familyColumn, *shown);
    queueButton.setToggleState (section == -1, juce::dontSendNotification);
    settingsButton.setToggleState (section == -2, juce::dontSendNotification);
}

int GUI_Sidebar::getHighlightedSection() const
{
    for (int j = 0; j < familyButtons.size(); ++j)
        if (familyButtons.getUnchecked (j)->getToggleState())
            return j;
    if (queueButton.getToggleState())
        return -1;
    if (settingsButton.getToggleState())
        return -2;
    return noSection;
}

void GUI_Sidebar::build()
{
    // The old buttons go first; deleting each one also takes it out of the family list.
    while (! familyButtons.isEmpty())
        familyButtons.removeLast();

    const auto families = productManager.getFamilies();
    for (int j = 0; j < (int) families.size(); ++j)
    {
        auto* button = familyButtons.add (new GUI_SidebarButton (families[(size_t) j]));
        // The first family starts on; handleAsyncUpdate then selects the stored family.
        button->setToggleState (j == 0, juce::dontSendNotification);
        button->setRadioGroupId (radioGroup, juce::sendNotification);
        button->setClickingTogglesState (true);
        // Each button captures its own index j as its section number.
        button->onClick = [this, j, button]
        {
            if (button->getToggleState())
                select (j);
        };
        familyList.addAndMakeVisible (button);
    }
    // Sizes the new buttons and the list that holds them.
    resized();
}

//==============================================================================
void GUI_Sidebar::productsChanged()
{
    // Several changes before the message loop runs lead to a single rebuild.
    triggerAsyncUpdate();
}

void GUI_Sidebar::handleAsyncUpdate()
{
    build();

    // An empty or unknown stored name selects the first family. With no families, select (0) still
    // reaches onSelect but stores nothing.
    const auto stored = settings.get<juce::String> (selectedFamilyKey, juce::String());
    const auto& families = productManager.getFamilies();
    const auto found = std::find (families.begin(), families.end(), stored);
    select (found != families.end() ? (int) std::distance (families.begin(), found) : 0);
}

//==============================================================================
void GUI_Sidebar::paint (juce::Graphics& g)
{
    g.setColour (Palette::sidebarText);
    SidebarButtonLook::fillIcon (g, Icons::logoMark, { 59.0f, 42.0f, 49.0f, 49.0f });
    SidebarButtonLook::fillIcon (g, Icons::logoWordmark, { 59.0f, 94.64f, 50.0f, 14.36f });
}

void GUI_Sidebar::resized()
{
    const int h = getHeight();
    const int queueY = h - queueFromBottom;
    // The column ends one button gap (5 pixels) above the queue button and never gets a negative
    // height. For example, a 700-high sidebar puts the queue at 571 and gives the column 571 - 5 -
    // 145 = 421 pixels.
    const int columnHeight = juce::jmax (0, queueY - (familyPitch - familyHeight) - firstFamilyY);
    familyColumn.setBounds (0, firstFamilyY, getWidth(), columnHeight);
    for (int i = 0; i < familyButtons.size(); ++i)
        familyButtons.getUnchecked (i)->setBounds (buttonX, familyPitch * i, buttonWidth, familyHeight);
    // The list is exactly as tall as its buttons: 3 families give 44 * 2 + 39 = 127 pixels. The
    // viewport scrolls once this exceeds the column.
    const int listHeight = familyButtons.isEmpty() ? 0 : familyPitch * (familyButtons.size() - 1) + familyHeight;
    familyList.setSize (getWidth(), listHeight);

    queueButton.setBounds (buttonX, queueY, buttonWidth, queueHeight);
    // The queue button ends at h - 62, so the settings button at h - 57 sits 5 below it and ends
    // 18 above the bottom.
    settingsButton.setBounds (buttonX, h - 57, buttonWidth, settingsHeight);
}
