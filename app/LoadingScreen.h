#pragma once

#include "modules/widgets/Spinner.h"
#include "modules/widgets/dialogs/Modal.h"

#include <juce_gui_basics/juce_gui_basics.h>

/** Covers the content side while the product catalogue is being fetched: a centred line of text
    over a thin bar spinner. The main component shows it while the selected family has no area
    yet, sets `noProducts` after each product-list change (hiding the spinner at the same time)
    and repaints it. When the catalogue could not be had it says so, with the reason, in place
    of the spinner, and offers "Try again". Every time it is hidden, the time since it was made
    is logged as the start-up time. Message thread only. */
class GUI_LoadingScreen : public juce::Component
{
public:
    static constexpr const char* loadingText = "Updating product catalog...";
    static constexpr const char* noProductsText = "There are no products in your account.";
    static constexpr const char* failedText = "The product catalog could not be loaded.";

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

    /** The text the screen shows now: after a failure, failedText and the reason on a line of
        its own. */
    juce::String getText() const;

    /** Shows the failure and its reason with the "Try again" button, without the spinner. */
    void showFailure (const juce::String& reason);
    /** Back to the loading line and its spinner (a new request runs). */
    void showLoading();
    bool showsFailure() const { return failure.isNotEmpty(); }

    /** Called when "Try again" is pressed, after the screen went back to loading. */
    std::function<void()> onRetry;
    Kest::Modal::RowButton retryButton;

    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

    Kest::Spinner spinner;

    /** True when the account owns no product families. */
    bool noProducts = false;

    /** When the screen was made, in juce::Time::getMillisecondCounterHiRes() milliseconds. */
    double getStartTime() const { return startTime; }

private:
    double startTime = 0.0;
    juce::String failure; // the reason of the last failure; empty while loading

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GUI_LoadingScreen)
};
