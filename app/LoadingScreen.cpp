#include "app/LoadingScreen.h"

#include "modules/core/Logging.h"
#include "modules/widgets/style/LookAndFeel.h"
#include "views/Palette.h"

namespace
{
constexpr int spinnerWidth = 250;
constexpr int spinnerHeight = 8;
constexpr int spinnerBelowCentre = 20;

/** Reads the screen's current line to assistive technology. */
class LoadingScreenAccessibility : public juce::AccessibilityHandler
{
public:
    explicit LoadingScreenAccessibility (GUI_LoadingScreen& s)
        : juce::AccessibilityHandler (s, juce::AccessibilityRole::staticText), screen (s)
    {
    }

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
    startTime = juce::Time::getMillisecondCounterHiRes();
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
    g.drawText (getText(), getLocalBounds(), juce::Justification::centred, true);
}

void GUI_LoadingScreen::resized()
{
    spinner.setBounds ((getWidth() - spinnerWidth) / 2, (getHeight() - spinnerHeight) / 2 + spinnerBelowCentre,
                       spinnerWidth, spinnerHeight);
}

std::unique_ptr<juce::AccessibilityHandler> GUI_LoadingScreen::createAccessibilityHandler()
{
    return std::make_unique<LoadingScreenAccessibility> (*this);
}
