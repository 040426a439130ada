/*
 * Draws the screen as a status line centred over a bar spinner, or after a failure as a two-line
 * message above a "Try again" button. getText decides the text. showFailure and showLoading swap
 * the spinner and the button and store the reason. The accessibility handler reads getText anew on
 * each query, and each hide logs the time since construction.
 */
#include "app/LoadingScreen.h"

#include "modules/core/Logging.h"
#include "modules/widgets/style/LookAndFeel.h"
#include "views/Palette.h"

namespace
{
constexpr int spinnerWidth = 250;
constexpr int spinnerHeight = 8;
// Distances in pixels below the vertical centre: the spinner's top edge and the button's centre.
constexpr int spinnerBelowCentre = 20;
constexpr int retryWidth = 160;
constexpr int retryHeight = 35;
constexpr int retryBelowCentre = 40;

/** Reads the screen's current line to assistive technology. */
class LoadingScreenAccessibility : public juce::AccessibilityHandler
{
public:
    explicit LoadingScreenAccessibility (GUI_LoadingScreen& s)
        : juce::AccessibilityHandler (s, juce::AccessibilityRole::staticText), screen (s)
    {
    }

    // Asked on each query, so assistive technology hears the screen's current state.
    juce::String getTitle() const override { return screen.getText(); }

private:
    GUI_LoadingScreen& screen;
};
} // namespace

GUI_LoadingScreen::GUI_LoadingScreen()
{
    spinner.thickness = 4.0f;
    spinner.setColour (Kest::Spinner::spinnerColourId, Palette::text);
    addAndMakeVisible (spinner);

    retryButton.setButtonText ("Try again");
    retryButton.onClick = [this]
    {
        // Returns to loading before onRetry runs, so a failure reported during onRetry is not
        // wiped out.
        showLoading();
        if (onRetry)
            onRetry();
    };
    addChildComponent (retryButton);
    startTime = juce::Time::getMillisecondCounterHiRes();
}

juce::String GUI_LoadingScreen::getText() const
{
    // An account without products outranks a failure.
    if (noProducts)
        return noProductsText;
    if (failure.isNotEmpty())
        return juce::String (failedText) + "\n" + failure;
    return loadingText;
}

void GUI_LoadingScreen::showFailure (const juce::String& reason)
{
    // An empty reason becomes one space, so showsFailure still reports the failure; paint trims it
    // back to an empty second line.
    failure = reason.isNotEmpty() ? reason : juce::String (" ");
    spinner.setVisible (false);
    retryButton.setVisible (true);
    repaint();
}

void GUI_LoadingScreen::showLoading()
{
    failure.clear();
    retryButton.setVisible (false);
    // The spinner stays hidden while the account has no products.
    spinner.setVisible (! noProducts);
    repaint();
}

GUI_LoadingScreen::~GUI_LoadingScreen() = default;

void GUI_LoadingScreen::visibilityChanged()
{
    if (! isVisible())
        Kest::Logging::logMessage (juce::String::formatted ("Start up time: %.1fms", juce::Time::getMillisecondCounterHiRes() - startTime),
                                   Kest::LogLevel::info);
}

void GUI_LoadingScreen::paint (juce::Graphics& g)
{
    auto* lf = dynamic_cast<Kest::LookAndFeel*> (&getLookAndFeel());
    g.setFont (lf != nullptr ? lf->getFont (500, 14.0f) : juce::Font (14.0f));
    g.setColour (Palette::text);
    if (failure.isNotEmpty() && ! noProducts)
    {
        // Two lines over the button: what happened, and why.
        const auto lineHeight = 22;
        // The 44-pixel block is centred 11 pixels above the screen's centre. With the button
        // centred 40 below (its top 23 below), the text ends 12 pixels above the button.
        auto area = getLocalBounds().withHeight (lineHeight * 2).withCentre (getLocalBounds().getCentre().translated (0, -lineHeight / 2));
        g.drawText (failedText, area.removeFromTop (lineHeight), juce::Justification::centred, true);
        g.drawText (failure.trim(), area, juce::Justification::centred, true);
        return;
    }
    g.drawText (getText(), getLocalBounds(), juce::Justification::centred, true);
}

void GUI_LoadingScreen::resized()
{
    spinner.setBounds ((getWidth() - spinnerWidth) / 2, (getHeight() - spinnerHeight) / 2 + spinnerBelowCentre,
                       spinnerWidth, spinnerHeight);
    retryButton.setBounds ((getWidth() - retryWidth) / 2, getHeight() / 2 + retryBelowCentre - retryHeight / 2, retryWidth, retryHeight);
}

std::unique_ptr<juce::AccessibilityHandler> GUI_LoadingScreen::createAccessibilityHandler()
{
    return std::make_unique<LoadingScreenAccessibility> (*this);
}
