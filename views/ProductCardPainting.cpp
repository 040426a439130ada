// The product card's painting: the fade under the sticky header, the icon view with badge, ring
// and action label, and the list view.
#include "views/ProductCard.h"

#include "modules/widgets/Drawing.h"
#include "modules/widgets/style/LookAndFeel.h"
#include "views/Palette.h"
#include "views/StateStyle.h"

#include <cmath>

namespace
{
// Used when the viewport has no "fadeStart" or "fadeHeight" property. Both are in the viewport's
// pixels, measured from its top.
constexpr int defaultFadeStart = 115;
constexpr int defaultFadeHeight = 20;
// The ring is drawn only while progress is below this value. A progress of 1, or a NaN that fails
// every comparison, draws no ring.
constexpr double ringCutOff = 0.99999997;
constexpr float cardCorner = 7.0f;
constexpr float ringSize = 58.0f;

const juce::PathStrokeType& ringStroke()
{
    // Built once on first use and shared by every card.
    static const juce::PathStrokeType stroke (2.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded);
    return stroke;
}

void fillRounded (juce::Graphics& g, juce::Rectangle<float> area, juce::Colour colour, float corner)
{
    // A fill with no border: transparent border colour and zero thickness.
    fillRoundedRectangle (g, area, colour, corner, Kest::allCorners, juce::Colours::transparentBlack, 0.0f);
}

float atLeastZero (float v)
{
    return juce::jmax (0.0f, v);
}

/** The progress a busy product's ring shows. */
double ringProgress (const product::Instance& product)
{
    // Verifying and deleting report their own task progress. Any other state shows the product's
    // completion.
    switch (product.queueState)
    {
        case product::QueueState::Verifying:
        case product::QueueState::Deleting: return product.taskProgress;
        default: return product.completion; // a download's too: its bytes, as the queue's figures
    }
}
} // namespace

juce::Font GUI_ProductCard::font (int weight, float height)
{
    // Other looks and feel get a plain font of the given height; the weight is ignored.
    if (auto* lf = dynamic_cast<Kest::LookAndFeel*> (&getLookAndFeel()))
        return lf->getFont (weight, height);
    return juce::Font (height);
}

GUI_ProductCard::Fade GUI_ProductCard::fadeNow() const
{
    Fade fade;
    // A card outside any viewport is never faded.
    auto* viewport = findParentComponentOfClass<juce::Viewport>();
    if (viewport == nullptr)
        return fade;

    const auto& properties = viewport->getProperties();
    const int fadeStart = properties.getWithDefault ("fadeStart", defaultFadeStart);
    const int fadeHeight = properties.getWithDefault ("fadeHeight", defaultFadeHeight);
    // The card's top in viewport coordinates, negative once it has scrolled above the viewport.
    const int top = viewport->getLocalPoint (this, juce::Point<int>()).y;

    // A band of no height is a hard edge at fadeStart.
    const int band = juce::jmax (0, fadeHeight);
    // A card whose top is at or below the band's lower edge is whole.
    if (top >= fadeStart + band)
        return fade;

    // With fadeStart 115, fadeHeight 20 and height 197: a card at top 50 gets bandTop 65 and
    // bandBottom 85, and is not hidden. A card at top -100 has 215 >= 197 rows above fadeStart, so
    // it is hidden.
    fade.hidden = fadeStart - top >= getHeight();
    fade.faded = true;
    // Clamped to 0 when the card's top is already inside the band. bandBottom stays positive
    // because of the early return above.
    fade.bandTop = juce::jmax (0, fadeStart - top);
    fade.bandBottom = fadeStart + band - top;
    fade.bandHeight = band;
    return fade;
}

void GUI_ProductCard::clipToFade (juce::Graphics& g, const Fade& fade, int rows) const
{
    const int w = getWidth();
    const int a = fade.bandTop, b = fade.bandBottom;

    // At least 1 x 1, and cleared to transparent, so rows above bandTop clip everything away.
    juce::Image mask (juce::Image::ARGB, juce::jmax (1, w), juce::jmax (1, rows), true);
    {
        juce::Graphics m (mask);
        if (fade.bandHeight > 0 && b > a)
        {
            // When the card's top cuts into the band, the gradient starts partway up. With a band
            // of 20, a = 0 and b = 5, the top row gets alpha 1 - 5/20 = 0.75.
            const float alphaAtA = juce::jmax (0.0f, 1.0f - (float) (b - a) / (float) fade.bandHeight);
            m.setGradientFill (juce::ColourGradient (juce::Colours::white.withAlpha (alphaAtA), 0.0f, (float) a,
                                                     juce::Colours::white, 0.0f, (float) b, false));
            m.fillRect (0, a, w, b - a);
        }
        m.setColour (juce::Colours::white);
        // Rows below the band are fully opaque in the mask.
        m.fillRect (0, juce::jmax (a, b), w, rows - juce::jmax (a, b));
    }
    // The mask's alpha becomes the clip, so later drawing fades with it.
    g.reduceClipRegion (mask, juce::AffineTransform());
}

void GUI_ProductCard::paintButton (juce::Graphics& g, bool, bool)
{
    const auto fade = fadeNow();
    if (fade.hidden)
        return;

    // Scrolling repaints every card in view on every step: a card at rest copies its picture.
    const float scale = g.getInternalContext().getPhysicalPixelScaleFactor();
    if (! paintsFromPicture (scale))
    {
        // Painted live, the whole card height is clipped through the fade mask.
        if (fade.faded)
            clipToFade (g, fade, getHeight());
        paintCard (g);
        return;
    }

    if (fade.faded)
    {
        // Inside the band every part of the card fades on its own, as painted live; below it the
        // card is whole, as the picture shows it.
        if (fade.bandBottom > fade.bandTop)
        {
            // Saves the clip state so the band's clip and mask do not limit the picture painted
            // below the band.
            juce::Graphics::ScopedSaveState saved (g);
            g.reduceClipRegion (0, 0, getWidth(), fade.bandBottom);
            clipToFade (g, fade, juce::jmin (getHeight(), fade.bandBottom));
            paintCard (g);
        }
        // Returns false when no part of the card lies below the band, so the picture is skipped.
        if (! g.reduceClipRegion (0, fade.bandBottom, getWidth(), getHeight() - fade.bandBottom))
            return;
    }
    paintPicture (g, scale);
}

void GUI_ProductCard::paintCard (juce::Graphics& g)
{
    g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);

    const auto& product = productManager.getProduct (productId);
    const auto& style = StateStyle::forProduct (product);
    // Hover is doubled and capped, so the highlight is full halfway through the fade: hover 0.5 (3
    // ticks at 1/6) gives 1.
    const float hoverAmount = juce::jmin (2.0f * hover.value, 1.0f);

    // A list row is given its width by the area, while an icon card is 137 x 197 and therefore
    // taller than wide.
    if (getWidth() > getHeight())
        paintListView (g, product, hoverAmount);
    else
        paintIconView (g, product, style, hoverAmount);

    // Keeps the button's accessible text as name plus state label, and sets it only when it
    // differs.
    const auto text = product.name + " " + style.labelText;
    if (getButtonText() != text)
        setButtonText (text);
}

void GUI_ProductCard::paintListView (juce::Graphics& g, const product::Instance& product, float hoverAmount)
{
    const auto w = (float) getWidth(), h = (float) getHeight();
    fillRounded (g, getLocalBounds().toFloat(), juce::Colour (0x20000000), cardCorner);
    // A square icon inset 2.5 pixels: in a 40-pixel row it is 35 x 35, and the name starts at 1.1
    // x 40 = 44.
    drawIcon (g, product, { 2.5f, 2.5f, atLeastZero (h - 5.0f), atLeastZero (h - 5.0f) }, hoverAmount);

    g.setFont (font (500, 15.0f));
    g.setColour (Palette::text);
    juce::Rectangle<float> area (1.1f * h, 0.0f, atLeastZero (w - 1.1f * h), h);
    drawWrappedText (g, product.name, area, juce::Justification::centredLeft, 1.1f);
}

void GUI_ProductCard::paintIconView (juce::Graphics& g, const product::Instance& product, const StateStyle& style,
                                     float hoverAmount)
{
    const auto w = (float) getWidth(), h = (float) getHeight();
    // The icon tile is a square as wide as the card, 137 x 137, which leaves 60 rows below it for
    // the name.
    const float side = w;

    // The tile's alpha rises from 0.125 at rest to 0.18 at full hover.
    fillRounded (g, { 0.0f, 0.0f, w, side }, juce::Colour (0xffbcc6ff).withAlpha (0.125f + 0.055f * hoverAmount), cardCorner);
    drawIcon (g, product, { 6.0f, 6.0f, atLeastZero (w - 12.0f), atLeastZero (side - 12.0f) }, hoverAmount);

    // A product that is both free and new shows FREE.
    if (product.isFree || isNewRelease (product))
    {
        const juce::Colour badge (product.isFree ? 0x4d38bdf8 : 0x4dfaa020);
        // A 46 x 23 badge 8 pixels from the top and from the right edge: at width 137 it spans x
        // 83 to 129.
        const juce::Rectangle<float> area (w - 54.0f, 8.0f, 46.0f, 23.0f);
        fillRounded (g, area, badge, 3.0f);
        g.setColour (badge.withAlpha (1.0f));
        g.setFont (font (400, 12.0f));
        g.drawText (product.isFree ? "FREE" : "NEW", area, juce::Justification::centred, false);
    }

    // The ring keeps painting while busy fades out, until the value drops below 0.01.
    if (busy.value >= 0.01f)
        paintRing (g, product, style, side);

    g.setFont (font (500, 15.0f));
    g.setColour (Palette::text);
    // The name sits 10 pixels under the tile, at y 147, with the remaining 50 rows for up to its
    // wrapped lines.
    juce::Rectangle<float> nameArea (15.0f, side + 10.0f, atLeastZero (w - 30.0f), atLeastZero (h - side - 10.0f));
    drawWrappedText (g, product.name, nameArea, juce::Justification::centredTop, 1.1f);

    // No label is drawn when there is none, or when it reads "installed".
    if (style.labelText.isNotEmpty() && style.labelText != "installed")
    {
        g.setFont (font (500, 13.0f));
        // The label bar is 23 high with its bottom 8 pixels above the tile's: at side 137 it spans
        // y 106 to 129.
        const juce::Rectangle<float> label (8.0f, side - 31.0f, atLeastZero (w - 16.0f), 23.0f);
        // The bar's fill takes 30 % of the label colour over a fixed dark base.
        fillRounded (g, label, juce::Colour (0xff252f3a).overlaidWith (style.labelColour.withAlpha (0.3f)), 4.6f);
        g.setColour (style.labelColour);
        g.drawText (style.labelText.toUpperCase(), label, juce::Justification::centred, false);
    }
}

void GUI_ProductCard::paintRing (juce::Graphics& g, const product::Instance& product, const StateStyle& style, float side)
{
    const double p = ringProgress (product);
    if (! (p < ringCutOff))
        return;

    const float w = (float) getWidth();
    // The darkening over the tile follows busy.value, so it fades in and out with the ring.
    fillRounded (g, { 0.0f, 0.0f, w, side }, juce::Colour (0xff13161b).withAlpha (0.75f * busy.value), cardCorner);

    // The ring is centred in the part of the tile above the label. With side 137 and a label it
    // centres at (68.5, 57); without one, at (68.5, 68.5).
    const float labelSpace = style.labelText.isNotEmpty() ? 23.0f : 0.0f;
    const auto box = juce::Rectangle<float> (ringSize, ringSize).withCentre ({ w / 2.0f, (side - labelSpace) / 2.0f });

    g.setColour (juce::Colour (0xff0e1014).withAlpha (0.75f * busy.value));
    g.drawEllipse (box, 2.0f);

    juce::Path arc;
    // Starts at the top and runs clockwise; progress 0.25 draws a quarter circle.
    arc.addCentredArc (box.getCentreX(), box.getCentreY(), box.getWidth() / 2.0f, box.getHeight() / 2.0f, 0.0f, 0.0f,
                       juce::MathConstants<float>::twoPi * (float) p, true);
    const auto colour = style.badgeColour.withAlpha (busy.value);
    g.setColour (colour);
    g.strokePath (arc, ringStroke());

    g.setFont (font (400, 15.0f));
    // The percentage is truncated: 0.999 shows 99 %.
    g.drawText (juce::String::formatted ("%d%%", (int) (p * 100.0)), box, juce::Justification::centred, false);
}

void GUI_ProductCard::drawIcon (juce::Graphics& g, const product::Instance& product, juce::Rectangle<float> r, float v)
{
    if (! product.iconsReady)
        return;

    const auto& icons = product.icons;
    const float x = r.getX(), y = r.getY(), w = r.getWidth(), h = r.getHeight();
    // Hover enlarges both images with the tile width. At w 125 and full hover the icon's inset
    // shrinks from 12.5 to 8.25, and the shadow spreads 0.066 x 125 pixels beyond r on each side.
    const float grow = v * w;
    const auto iconArea = r.reduced (0.1f * w - 0.034f * grow);
    // The shadow sits 0.1 x w below the icon's area.
    const juce::Rectangle<float> shadowArea (x - 0.066f * grow, y + 0.1f * w - 0.066f * grow, w + 0.132f * grow,
                                             h + 0.132f * grow);
    const auto placement = juce::RectanglePlacement::centred;

    // At rest on a display of scale 1 the images are copied from their scaled copies: scaling
    // the icons and their shadows on every paint made scrolling through many cards slow.
    const bool atRest = v <= 0.0f && g.getInternalContext().getPhysicalPixelScaleFactor() == 1.0f;
    const auto draw = [&] (int index, juce::Rectangle<float> area, float opacity)
    {
        g.setOpacity (opacity);
        if (atRest)
        {
            const auto& scaled = scaledIcon (index, icons[(size_t) index], area);
            g.drawImageAt (scaled.scaled, scaled.box.getX(), scaled.box.getY());
        }
        else
        {
            g.drawImage (icons[(size_t) index], area, placement, false);
        }
    };

    // Grey images show only while the product is incomplete, and the coloured ones only once it
    // has started, so both can be stacked.
    if (product.completion < 1.0)
    {
        draw (GUI_IconLoader::greyShadow, shadowArea, 0.5f);
        draw (GUI_IconLoader::grey, iconArea, 1.0f);
        if (v > 0.0f)
            draw (GUI_IconLoader::greyHover, iconArea, v);
        // Resets opacity so later drawing is not dimmed.
        g.setOpacity (1.0f);
    }

    if (product.completion > 0.0)
    {
        // Coloured opacity follows the square of completion: 0.5 gives 0.25, so colour emerges
        // late.
        const auto c = (float) (product.completion * product.completion);
        draw (GUI_IconLoader::plainShadow, shadowArea, 0.5f * c);
        // At full hover the hover image alone is drawn, without the plain one under it.
        if (v < 1.0f)
            draw (GUI_IconLoader::plain, iconArea, c);
        if (v > 0.0f)
            draw (GUI_IconLoader::hover, iconArea, v * c);
        g.setOpacity (1.0f);
    }
}

const GUI_ProductCard::ScaledIcon& GUI_ProductCard::scaledIcon (int index, const juce::Image& source, juce::Rectangle<float> area)
{
    auto& cached = scaledIcons[(size_t) index];
    // The cached copy is reused while both the image and its area are unchanged.
    if (cached.source == source && cached.area == area)
        return cached;

    cached.source = source;
    cached.area = area;
    // Whole pixels around the area: an area from x 6.5 to 16.5 gets a box from 6 to 17, 11 wide.
    cached.box = area.getSmallestIntegerContainer();
    // Cleared first, so an invalid source or an empty box leaves no stale copy behind.
    cached.scaled = {};
    if (source.isValid() && ! cached.box.isEmpty())
    {
        cached.scaled = juce::Image (juce::Image::ARGB, cached.box.getWidth(), cached.box.getHeight(), true);
        juce::Graphics scaledGraphics (cached.scaled);
        scaledGraphics.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
        // Drawn at the area's offset inside the box, so the copy keeps the fractional position a
        // direct draw would have.
        scaledGraphics.drawImage (source, area - cached.box.getPosition().toFloat(), juce::RectanglePlacement::centred, false);
    }
    return cached;
}
