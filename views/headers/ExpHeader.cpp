/*
 * Lays out the expansions header: title, search box, filter and bulk menus, a view button that
 * starts hidden, and the queue progress bar with its cancel button and figures, which come from
 * QueueControls. It registers a refresh with the progress formatter under its own address and
 * erases it in its destructor, so the formatter never calls a destroyed header.
 */
#include "views/headers/ExpHeader.h"

#include "views/Icons.h"
#include "views/headers/QueueControls.h"

namespace
{
constexpr int cardWidth = 137, columnStep = 172, columnGap = 35;
} // namespace

GUI_ExpHeader::GUI_ExpHeader (ViewHost& hostToUse, ProductManager& manager, ProgressFormatter& formatter)
    : host (hostToUse),
      productManager (manager),
      progressFormatter (formatter)
{
    setTitle ("expansions");
    setDescription ("expansions");
    setFocusContainerType (juce::Component::FocusContainerType::focusContainer);
    setSize (10, 101);

    addAndMakeVisible (title);
    addAndMakeVisible (searchBox);
    addAndMakeVisible (filterButton);
    menuButton.icon = Icons::menu;
    addAndMakeVisible (menuButton);
    addChildComponent (viewButton);

    // The menus are attached to their buttons: a menu whose button goes ends with result 0.
    filterButton.onClick = [this]
    {
        // The menu opens asynchronously, so the click handler returns before a choice is made.
        createFilterMenu().showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&filterButton));
    };
    menuButton.onClick = [this]
    {
        createBulkMenu().showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&menuButton));
    };

    QueueControls::setUp (*this, host, productManager, progressBar, cancelButton);
    QueueControls::registerRefresh (*this, progressFormatter, progressBar, cancelButton);
}

GUI_ExpHeader::~GUI_ExpHeader()
{
    progressFormatter.views.erase (this);
}

void GUI_ExpHeader::paint (juce::Graphics& g)
{
    QueueControls::drawFigures (g, *this, progressFormatter, { 232.0f, 0.0f, (float) getWidth() - 324.0f, 26.0f },
                                juce::Colour (0xffacbdd5).withAlpha (0.6f));
}

// Lines the view button's right edge up with the card columns. Width 1000 holds 7 cards and
// returns 6 x 172 - 35 = 997. With fewer than 6 cards, or when no column end fits (width 822 would
// need 825), the result is width - 20.
int GUI_ExpHeader::viewButtonRight (int width)
{
    const auto n = width / cardWidth;
    if (n < 6)
        return width - 20;
    for (int m = n - 1; m >= 5; --m)
        if (columnStep * m - columnGap <= width)
            return columnStep * m - columnGap;
    return width - 20;
}

void GUI_ExpHeader::resized()
{
    title.setBounds (0, 0, 471, 40);
    searchBox.setBounds (0, title.getBottom() + 14, 472, 47);
    filterButton.setBounds (searchBox.getRight() + 10, searchBox.getY(), 85, 47);
    menuButton.setBounds (filterButton.getRight() + 10, searchBox.getY(), 47, 47);
    // The button's bottom aligns with the filter button's.
    viewButton.setTopLeftPosition (viewButtonRight (getWidth()) - viewButton.getWidth(),
                                   filterButton.getBottom() - viewButton.getHeight());
    progressBar.setBounds (230, 28, getWidth() - 320, 4);
    QueueControls::placeCancelButton (cancelButton, progressBar);
}
