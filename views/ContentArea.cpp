// The content area: what it shows, in which order, and its reaction to the product manager.
#include "views/ContentArea.h"

#include "modules/widgets/style/LookAndFeel.h"
#include "views/Palette.h"
#include "views/ProductCard.h"
#include "views/headers/ExpHeader.h"

#include <algorithm>

namespace
{
constexpr int scrollBarThickness = 12;

juce::String plainName (const juce::String& name)
{
    return name.replaceCharacter (juce::juce_wchar (0xa0), ' ');
}
} // namespace

GUI_ContentArea::GUI_ContentArea (ProductManager& manager, ProgressFormatter& formatter, ViewHost& hostToUse,
                                  Metadata& metadataToUse, const juce::String& familyName)
    : productManager (manager), progressFormatter (formatter), host (hostToUse), metadata (metadataToUse),
      family (familyName), iconLoader (manager, metadataToUse)
{
    setTitle ("content");
    setDescription ("content");
    setFocusContainerType (juce::Component::FocusContainerType::focusContainer);

    // The cards' icons are made for the rows near the view only (followView).
    iconLoader.setWanted ({});

    grid.setWantsKeyboardFocus (false);
    grid.getVerticalScrollBar().setAutoHide (false);
    grid.getViewport()->setScrollBarThickness (scrollBarThickness);
    // Items wrap into rows; list rows reach under the scroll bar's column, which is no reason to
    // scroll sideways.
    grid.getViewport()->setScrollBarsShown (true, false);
    grid.setColour (juce::ListBox::backgroundColourId, juce::Colours::transparentBlack);
    grid.hGap = gap;
    grid.vGap = gap;
    grid.setModel (this);
    addAndMakeVisible (grid);

    productManager.addListener (this);
}

GUI_ContentArea::~GUI_ContentArea()
{
    cancelPendingUpdate();
    iconLoader.removePendingJobs (10);
    productManager.removeListener (this);
    stickyHeader = nullptr;
}

void GUI_ContentArea::setQueueMode (bool shouldBeQueue)
{
    queueMode = shouldBeQueue;
    if (queueMode)
        grid.getViewport()->getProperties().set ("fadeStart", queueFadeStart);
}

bool GUI_ContentArea::isIconView() const
{
    auto* header = dynamic_cast<GUI_ExpHeader*> (stickyHeader.getComponent());
    return header == nullptr || header->viewButton.iconViewButton.getToggleState();
}

//==============================================================================
void GUI_ContentArea::refresh()
{
    cancelPendingUpdate();
    ++refreshCount;

    juce::String search;
    if (auto* header = dynamic_cast<GUI_ExpHeader*> (stickyHeader.getComponent()))
        search = header->searchBox.editor.getText();

    productManager.applyFilter (search, filter);

    mainIds.clearQuick();
    expansionIds.clearQuick();
    hasExpansions = false;

    const auto familyText = family.toStdString();
    for (const int id : productManager.getProductIds())
    {
        const auto& product = productManager.getProduct (id);
        if (family.isNotEmpty() && product.family != familyText)
            continue;

        if (product.category == "exp")
        {
            hasExpansions = true;
            if (product.visible)
                expansionIds.add (id);
        }
        else if (product.category == "main")
        {
            // A family area lists its main products whatever the filter and the search.
            if (! queueMode || product.visible)
                mainIds.add (id);
        }
    }

    std::stable_sort (expansionIds.begin(), expansionIds.end(), [this] (int a, int b) { return comesBefore (a, b); });

    const bool wasRefreshing = refreshing;
    refreshing = true;
    grid.updateContent();
    grid.repaint();
    refreshing = wasRefreshing;
    if (wasRefreshing)
        return;

    placeStickyHeader();
    coverPluginHeader();
    followView (true);
}

bool GUI_ContentArea::comesBefore (int a, int b) const
{
    const auto& first = productManager.getProduct (a);
    const auto& second = productManager.getProduct (b);

    if (sort == queuePosition)
        return productManager.getQueuePosition (a) < productManager.getQueuePosition (b);

    if (sort == purchaseDate || sort == releaseDate)
    {
        const auto& dateA = sort == purchaseDate ? first.purchaseDate : first.releaseDate;
        const auto& dateB = sort == purchaseDate ? second.purchaseDate : second.releaseDate;
        if (dateA != dateB)
            return dateA > dateB;
    }

    return plainName (first.name).compareNatural (plainName (second.name), false) < 0;
}

//==============================================================================
void GUI_ContentArea::paint (juce::Graphics& g)
{
    if (! queueMode || getNumItems() != 1)
        return;

    auto* lf = dynamic_cast<Kest::LookAndFeel*> (&getLookAndFeel());
    g.setFont (lf != nullptr ? lf->getFont (500, 14.0f) : juce::Font (14.0f));
    g.setColour (Palette::text);
    g.drawText (emptyQueueText, getLocalBounds(), juce::Justification::centred, true);
}

void GUI_ContentArea::resized()
{
    grid.setBounds (getLocalBounds());
    refresh();
}

void GUI_ContentArea::visibilityChanged()
{
    // A hidden area wants no icons; a shown one those near its view.
    followView (true);
}

//==============================================================================
void GUI_ContentArea::productStateChanged (int)
{
    // Without a filter a state change cannot change what is shown.
    if (filter != owned)
        triggerAsyncUpdate();
}

void GUI_ContentArea::queueSizeChanged (int)
{
    if (queueMode)
        triggerAsyncUpdate();
}

void GUI_ContentArea::handleAsyncUpdate()
{
    refresh();
}
