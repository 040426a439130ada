/*
 * Builds the dialogs shown around the version history: a style for the markdown viewer, a dialog
 * that holds such a viewer, and a connection-error dialog. The history dialog takes its style from
 * the caller (versionHistoryStyle makes one) and takes its viewer's size from a separate
 * component. It derives that size once on creation and again from its onLayout callback, through
 * safe pointers that make the callback do nothing once either component is gone. Both dialogs
 * share one button height and margin.
 */
#include "app/VersionHistory.h"

#include "app/ServerSettings.h"
#include "modules/widgets/style/LookAndFeel.h"

namespace
{
constexpr int viewerMargin = 400;
constexpr int buttonHeight = 35;
constexpr int buttonMargin = 36;

// Only the size is used: each side of `sizeSource` less 400, never below 0, so a 1200 x 800 window
// gives an 800 x 400 viewer and a 300-wide one gives width 0.
juce::Rectangle<int> viewerBounds (juce::Component& sizeSource)
{
    return { juce::jmax (0, sizeSource.getWidth() - viewerMargin), juce::jmax (0, sizeSource.getHeight() - viewerMargin) };
}
} // namespace

Kest::MarkdownViewerComponent::Style versionHistoryStyle (juce::Component& component)
{
    Kest::MarkdownViewerComponent::Style style;
    // The chained assignment gives body text and third-level headings the same colour.
    style.bodyColour = style.h3Colour = juce::Colours::white;
    style.h1Colour = juce::Colour (0xff57c6f6);
    style.h2Colour = juce::Colours::white.withAlpha (0.7f);
    style.ruleColour = juce::Colours::white.withAlpha (0.5f);
    // Only a Kest::LookAndFeel supplies the font; under any other look and feel the framework's
    // default font is used at the same 16 px.
    if (auto* lf = dynamic_cast<Kest::LookAndFeel*> (&component.getLookAndFeel()))
        style.font = lf->getFont (16.0f);
    else
        style.font = juce::Font (16.0f);
    style.bodyHeight = 18.0f;
    style.h1Height = 30.0f;
    style.h2Height = 16.0f;
    style.h3Height = 16.0f;
    style.h1SpaceBefore = 0;
    style.h2SpaceBefore = 0;
    style.h3SpaceBefore = 5;
    style.h1SpaceAfter = 0;
    style.h2SpaceAfter = 10;
    style.h3SpaceAfter = 5;
    style.lineSpacing = 0.0f;
    style.cornerRadius = 8.0f;
    return style;
}

std::unique_ptr<Kest::ModalDialog> makeVersionHistoryDialog (const juce::String& markdown,
                                                             const Kest::MarkdownViewerComponent::Style& style,
                                                             juce::Component& sizeSource)
{
    auto viewer = std::make_unique<Kest::MarkdownViewerComponent> (juce::String());
    viewer->setStyle (style);
    viewer->setSize (viewerBounds (sizeSource).getWidth(), viewerBounds (sizeSource).getHeight());
    viewer->setText (markdown);

    auto dialog = std::make_unique<Kest::ModalDialog> ("Version History", juce::String(), juce::StringArray { "OK" });
    dialog->insets = { 90, 50, 50, 50 };
    dialog->setButtonHeight (buttonHeight);
    dialog->buttonMargin = buttonMargin;
    // The viewer and the spacer added below are then the whole content.
    dialog->clearComponents();

    // Both safe pointers are taken before `release`, after which `viewer.get()` would be null.
    juce::Component::SafePointer<juce::Component> safeViewer (viewer.get()), safeSource (&sizeSource);
    // From here the dialog owns the viewer; `viewer` is empty.
    dialog->addComponent (viewer.release(), false);
    dialog->addSpacer (5);
    dialog->onLayout = [safeViewer, safeSource]
    {
        // The dialog can lay itself out after the viewer or the size source has been deleted; the
        // size then stays as it is.
        if (safeViewer != nullptr && safeSource != nullptr)
            safeViewer->setSize (viewerBounds (*safeSource).getWidth(), viewerBounds (*safeSource).getHeight());
    };
    return dialog;
}

std::unique_ptr<Kest::ModalDialog> makeConnectionErrorDialog()
{
    auto dialog = std::make_unique<Kest::ModalDialog> ("Error", "Can not connect to *" + getHostName (getAccountServerBase()) + "*.",
                                                       juce::StringArray { "OK" });
    dialog->insets = { 120, 80, 36, 80 };
    dialog->setButtonHeight (buttonHeight);
    dialog->buttonMargin = buttonMargin;
    return dialog;
}
