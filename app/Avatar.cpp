/*
 * Loads the account picture and draws the round button. loadAvatar fills images[0] with the capped
 * picture and images[1] with a higher-contrast copy. paintButton draws the ring, then the picture
 * chosen by the highlight, clipped to an inner circle.
 */
#include "app/Avatar.h"

#include "modules/core/Globals.h"
#include "modules/widgets/ImageEffects.h"
#include "modules/widgets/ImageLoading.h"
#include "views/Palette.h"

namespace
{
constexpr float contrastAmount = 30.0f;
constexpr float ringThickness = 2.0f;
constexpr int ringInset = 1;
constexpr int pictureInset = 5;
} // namespace

GUI_Avatar::GUI_Avatar() : juce::Button ({})
{
    setButtonText ("user menu");
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
    setWantsKeyboardFocus (true);
    setMouseClickGrabsKeyboardFocus (false);
}

GUI_Avatar::~GUI_Avatar() = default;

void GUI_Avatar::loadAvatar()
{
    // Capped before anything else is done with it: the picture is the server's, of any size.
    images[0] = Kest::loadImageWithin (dataFolder.getChildFile ("avatar.png"), maxDeclaredSize, maxPictureSize);
    // A copy, so the contrast is raised on images[1] alone and images[0] stays as read.
    images[1] = images[0].createCopy();
    Kest::applyContrast (images[1], contrastAmount);
    repaint();
}

void GUI_Avatar::paintButton (juce::Graphics& g, bool highlighted, bool)
{
    const int w = getWidth(), h = getHeight();

    g.setColour (Palette::text);
    // jmax turns a negative size into zero when the button is narrower than the two insets; for
    // example, a width of 1 gives 1 - 2 = -1, which becomes 0.
    g.drawEllipse (juce::Rectangle<int> (ringInset, ringInset, juce::jmax (0, w - 2 * ringInset), juce::jmax (0, h - 2 * ringInset)).toFloat(),
                   ringThickness);

    const auto& picture = images[highlighted ? 1 : 0];
    // With no picture, only the ring is drawn.
    if (! picture.isValid())
        return;

    const juce::Rectangle<float> circle ((float) pictureInset, (float) pictureInset,
                                         (float) juce::jmax (0, w - 2 * pictureInset), (float) juce::jmax (0, h - 2 * pictureInset));
    // Restores the clip when paintButton returns, so the ellipse limits only the picture.
    const juce::Graphics::ScopedSaveState state (g);
    juce::Path clip;
    clip.addEllipse (circle);
    g.reduceClipRegion (clip);
    g.setOpacity (1.0f);
    g.drawImage (picture, circle, juce::RectanglePlacement (0));
}
