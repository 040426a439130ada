// The product card's picture at rest: one image of the whole card at the display's scale, copied
// on every paint while nothing on the card moves and made again when anything it shows changes.
#include "views/ProductCard.h"

#include "views/StateStyle.h"

#include <cmath>

bool GUI_ProductCard::paintsFromPicture (float scale) const
{
    // Hover fades and the busy overlay change the card from tick to tick: those paint live. At a
    // scale that is not a whole number a card's pixels do not line up with the display's, and a
    // copy of them would blur.
    return getWidth() > 0 && getHeight() > 0 && scale >= 1.0f && scale == std::round (scale)
           && ! isTimerRunning() && busy.value == 0.0f;
}

GUI_ProductCard::PictureKey GUI_ProductCard::pictureKey (float scale) const
{
    const auto& product = productManager.getProduct (productId);

    PictureKey key;
    key.productId = productId;
    key.width = getWidth();
    key.height = getHeight();
    key.scale = scale;
    key.hover = hover.value;
    key.style = &StateStyle::forProduct (product);
    key.completion = product.completion;
    key.iconsReady = product.iconsReady;
    key.isFree = product.isFree;
    key.lookAndFeel = &getLookAndFeel();
    for (size_t i = 0; i < key.icons.size(); ++i)
        key.icons[i] = product.icons[i].getPixelData();
    return key;
}

void GUI_ProductCard::paintPicture (juce::Graphics& g, float scale)
{
    const auto key = pictureKey (scale);
    const auto now = juce::Time::getCurrentTime();
    const bool badgeRanOut = picture.newUntil != juce::Time() && now >= picture.newUntil;

    if (! picture.image.isValid() || ! (picture.key == key) || badgeRanOut)
    {
        const int w = juce::roundToInt ((float) key.width * scale), h = juce::roundToInt ((float) key.height * scale);
        if (picture.image.getWidth() == w && picture.image.getHeight() == h)
            picture.image.clear (picture.image.getBounds());
        else
            picture.image = juce::Image (juce::Image::ARGB, w, h, true);

        {
            juce::Graphics pictureGraphics (picture.image);
            pictureGraphics.addTransform (juce::AffineTransform::scale (scale));
            paintCard (pictureGraphics);
        }

        const auto& product = productManager.getProduct (productId);
        picture.key = key;
        picture.newUntil = ! product.isFree && isNewRelease (product, now) ? newReleaseEnd (product) : juce::Time();
    }

    g.setColour (juce::Colours::black); // full opacity, whatever the painting before left
    if (scale == 1.0f)
        g.drawImageAt (picture.image, 0, 0);
    else
        g.drawImageTransformed (picture.image, juce::AffineTransform::scale (1.0f / scale));
}

void GUI_ProductCard::releasePicture()
{
    picture = {};
    scaledIcons = {};
}

void GUI_ProductCard::lookAndFeelChanged()
{
    juce::Button::lookAndFeelChanged();
    releasePicture(); // its fonts may be others now
    repaint();
}
