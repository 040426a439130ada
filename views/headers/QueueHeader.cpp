/*
 * Builds the queue header from the shared queue controls and places them at fixed offsets. The bar
 * spans the width less 220 pixels, and the figures sit above it.
 */
#include "views/headers/QueueHeader.h"

#include "views/Palette.h"
#include "views/headers/QueueControls.h"

GUI_QueueHeader::GUI_QueueHeader (ViewHost& hostToUse, ProductManager& manager, ProgressFormatter& formatter)
    : host (hostToUse),
      productManager (manager),
      progressFormatter (formatter)
{
    setTitle ("queue");
    setDescription ("queue");
    setFocusContainerType (juce::Component::FocusContainerType::focusContainer);
    setSize (10, 40);

    addAndMakeVisible (title);
    QueueControls::setUp (*this, host, productManager, progressBar, cancelButton);
    QueueControls::registerRefresh (*this, progressFormatter, progressBar, cancelButton);
}

GUI_QueueHeader::~GUI_QueueHeader()
{
    // Erasing the entry stops the formatter from calling a refresh that holds references into this
    // header.
    progressFormatter.views.erase (this);
}

void GUI_QueueHeader::paint (juce::Graphics& g)
{
    QueueControls::drawFigures (g, *this, progressFormatter,
                                { 132.0f, 0.0f, (float) getWidth() - 224.0f, 26.0f }, Palette::text.withAlpha (0.6f));
}

void GUI_QueueHeader::resized()
{
    title.setBounds (0, 0, 471, 40);
    progressBar.setBounds (130, 28, getWidth() - 220, 4);
    // At width 500 the bar ends at 410. The 13-pixel button's right edge is then 406 and its top
    // is 28 - 13 - 4 = 11.
    QueueControls::placeCancelButton (cancelButton, progressBar);
}
