/*
 * Checks how the log window takes its settings from the component that asks for it.
 * getLogWindowOptions reads the asker's transform scale and returns a font size, a font, and a
 * factory for the toolkit look and feel. getLogWindow builds the logger's window on the first call
 * and returns that same window on later calls. The window test deletes the logging singleton
 * before and after it runs, so the window it checks is made by its own first call and no window is
 * left for later tests.
 */
#include "tests/widgets/WidgetTestSupport.h"

#include "modules/core/Logging.h"
#include "modules/widgets/LogWindowAccess.h"

using namespace Kest::Test;

TEST (LogWindowAccess, OptionsComeFromTheAskingComponent)
{
    ScopedToolkitLookAndFeel lf;
    juce::Component outer, inner;
    outer.addAndMakeVisible (inner);
    // The 1.5 scale on the inner component is the value the options must report; the outer parent
    // only gives the transform a hierarchy to sit in.
    inner.setTransform (juce::AffineTransform::scale (1.5f));

    const auto options = Kest::getLogWindowOptions (inner);
    EXPECT_FLOAT_EQ (options.scale, 1.5f);
    EXPECT_EQ (options.fontSize, 22);
    EXPECT_FLOAT_EQ (options.font.getHeight(), 17.6f);
    EXPECT_EQ (options.font.getTypefacePtr(), lf.lookAndFeel.getFont (17.6f).getTypefacePtr());
    ASSERT_TRUE (options.lookAndFeel);
    // Calling the factory twice shows that each call builds a look and feel of its own rather than
    // handing out a shared one.
    auto first = options.lookAndFeel();
    auto second = options.lookAndFeel();
    EXPECT_NE (dynamic_cast<Kest::LookAndFeel*> (first.get()), nullptr);
    EXPECT_NE (first.get(), second.get()) << "a new look and feel per call";
}

TEST (LogWindowAccess, AComponentOutsideTheToolkitLookStillGetsTheToolkitFont)
{
    juce::LookAndFeel_V4 plain;
    juce::Component component;
    component.setLookAndFeel (&plain);
    const auto options = Kest::getLogWindowOptions (component);
    EXPECT_FLOAT_EQ (options.font.getHeight(), 17.6f);
    EXPECT_EQ (options.font.getTypefaceName(), Kest::LookAndFeel().getFont (17.6f).getTypefaceName());
    component.setLookAndFeel (nullptr);
}

TEST (LogWindowAccess, TheFirstCallMakesTheWindowLaterCallsReturnIt)
{
    Kest::Logging::deleteInstance(); // a logger without a window yet
    ScopedToolkitLookAndFeel lf;
    juce::Component outer, scaled, plain;
    outer.addAndMakeVisible (scaled);
    scaled.setTransform (juce::AffineTransform::scale (1.25f));

    auto* window = Kest::getLogWindow (scaled);
    ASSERT_NE (window, nullptr);
    EXPECT_FLOAT_EQ (window->getDesktopScaleFactor(), 1.25f * juce::Desktop::getInstance().getGlobalScaleFactor());
    EXPECT_EQ (window->getContent().list.getRowHeight(), 22);
    EXPECT_NE (dynamic_cast<Kest::LookAndFeel*> (&window->getLookAndFeel()), nullptr);
    EXPECT_NE (&window->getLookAndFeel(), &lf.lookAndFeel) << "a look and feel of its own";
    EXPECT_FALSE (window->isVisible());

    // A second caller with no transform gets the same window back, and the window keeps the 1.25
    // scale of its first caller rather than taking the new one.
    EXPECT_EQ (Kest::getLogWindow (plain), window);
    EXPECT_FLOAT_EQ (window->getDesktopScaleFactor(), 1.25f * juce::Desktop::getInstance().getGlobalScaleFactor());
    Kest::Logging::deleteInstance();
}
