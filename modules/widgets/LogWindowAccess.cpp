/*
 * Builds the logging window's options from the asking component's display scale and look and feel,
 * and asks the logger for its window with them.
 */
#include "modules/widgets/LogWindowAccess.h"

#include "modules/widgets/style/LookAndFeel.h"

namespace Kest
{
namespace
{
constexpr int rowHeight = 22;
// The text takes 0.8 of a row: 22 x 0.8 = 17.6.
constexpr float fontHeight = rowHeight * 0.8f;
} // namespace

LogWindowOptions getLogWindowOptions (juce::Component& component)
{
    LogWindowOptions options;
    options.scale = juce::Component::getApproximateScaleFactorForComponent (&component);
    options.fontSize = rowHeight;
    if (auto* lf = dynamic_cast<LookAndFeel*> (&component.getLookAndFeel()))
        options.font = lf->getFont (fontHeight);
    else
        // Asked from outside the toolkit's look: the rows still get the toolkit's own font.
        options.font = LookAndFeel().getFont (fontHeight);
    // A factory rather than a shared instance, so the window can make a look and feel that it
    // owns.
    options.lookAndFeel = [] { return std::unique_ptr<juce::LookAndFeel> (std::make_unique<LookAndFeel>()); };
    return options;
}

LoggingWindow* getLogWindow (juce::Component& component)
{
    auto* logger = Logging::getInstance();
    if (logger == nullptr)
        return nullptr;
    return logger->getWindow (getLogWindowOptions (component));
}
} // namespace Kest
