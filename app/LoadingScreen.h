#pragma once

#include "modules/widgets/Spinner.h"

#include <juce_gui_basics/juce_gui_basics.h>

/** Covers the content side while the product catalogue is being fetched: a centred line of text
    over a thin bar spinner. The main component shows it while the selected family has no area
    yet, sets `noProducts` after each product-list change (hiding the spinner at the same time)
    and repaints it. Every time it is hidden, the time since it was made is logged as the
    start-up time. Message thread only. */
class GUI_LoadingScreen : public juce::Component
{
public:
    static constexpr const char* loadingText = "Updating product catalog...";
    static constexpr const char* noProductsText = "There are no products in your account.";

    /** Makes the spinner (thickness 4, in the palette's text colour) and takes the start time. */
    GUI_LoadingScreen();
    ~GUI_LoadingScreen() override;

    /** Hidden: logs "Start up time: <ms>ms" (one decimal) at level 2. */
    void visibilityChanged() override;

    /** The text (font weight 500, height 14), centred over the whole screen, with an ellipsis
        when it does not fit. */
    void paint (juce::Graphics& g) override;

    /** The 250 x 8 spinner centred horizontally, just under the text. */
    void resized() override;

    /** The line the screen shows now. */
    juce::String getText() const { return noProducts ? noProductsText : loadingText; }

    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

    Kest::Spinner spinner;

    /** True when the account owns no product families. */
    bool noProducts = false;

    /** When the screen was made, in juce::Time::getMillisecondCounterHiRes() milliseconds. */
    double getStartTime() const { return startTime; }

private:
    double startTime = 0.0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GUI_LoadingScreen)
};
