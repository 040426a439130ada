/*
 * Turns icon names into filled outline paths. An icon is either an inline string, "inline:" plus a
 * key, a slash and its SVG text, or a file name mapped to a resource name and looked up among the
 * named resources; both are parsed into a Drawable. getIconPath shrinks the target area by a
 * margin, then serves the outline from a cache keyed per icon and fits it again only when the area
 * or placement changes. The cache holds one fit per key, so one icon drawn at two sizes in turn is
 * parsed on every call.
 */
#include "modules/widgets/style/Icons.h"

#include "modules/core/SystemUtilities.h"
#include "modules/widgets/ImageLoading.h"

namespace Kest
{
namespace InlineIcons
{
// Holes are subpaths drawn the other way round: outlines are filled with the non-zero rule.
const char* const clock =
    "inline:clock/<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 512 512\"><path d=\""
    "M256,16 A240,240 0 1,1 256,496 A240,240 0 1,1 256,16 Z "
    "M256,64 A192,192 0 1,0 256,448 A192,192 0 1,0 256,64 Z "
    "M232,112 H280 V280 H232 Z M232,236 H376 V280 H232 Z\"/></svg>";

const char* const deleteCross =
    "inline:delete/<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 320 512\"><path d=\""
    "M67.8,124.2 L291.8,348.2 L252.2,387.8 L28.2,163.8 Z "
    "M291.8,163.8 L67.8,387.8 L28.2,348.2 L252.2,124.2 Z\"/></svg>";

const char* const loginSignUp =
    "inline:login-sign-up/<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 512 512\"><path d=\""
    "M288,32 H424 Q480,32 480,88 V424 Q480,480 424,480 H288 V432 H432 V80 H288 Z "
    "M32,228 H240 V144 L368,256 L240,368 V284 H32 Z\"/></svg>";

const char* const loginKey =
    "inline:login-key/<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 512 512\"><path d=\""
    "M160,128 A128,128 0 1,1 160,384 A128,128 0 1,1 160,128 Z "
    "M136,212 A44,44 0 1,0 136,300 A44,44 0 1,0 136,212 Z "
    "M270,232 H488 V280 H270 Z M424,280 H472 V360 H424 Z M352,280 H392 V340 H352 Z\"/></svg>";

const char* const solidUser =
    "inline:solid-user/<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 448 512\"><path d=\""
    "M224,16 A112,112 0 1,1 224,240 A112,112 0 1,1 224,16 Z "
    "M0,464 Q0,304 160,304 H288 Q448,304 448,464 V480 Q448,512 416,512 H32 Q0,512 0,480 Z\"/></svg>";

const char* const solidLock =
    "inline:solid-lock/<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 448 512\"><path d=\""
    "M80,224 V160 A144,144 0 0,1 368,160 V224 H304 V160 A80,80 0 0,0 144,160 V224 Z "
    "M32,224 H416 Q448,224 448,256 V480 Q448,512 416,512 H32 Q0,512 0,480 V256 Q0,224 32,224 Z "
    "M224,320 A40,40 0 1,0 224,400 A40,40 0 1,0 224,320 Z\"/></svg>";

const char* const solidEye =
    "inline:solid-eye/<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 576 512\"><path d=\""
    "M288,80 C160,80 56,176 16,256 C56,336 160,432 288,432 C416,432 520,336 560,256 C520,176 416,80 288,80 Z "
    "M288,144 A112,112 0 1,1 288,368 A112,112 0 1,1 288,144 Z "
    "M288,192 A64,64 0 1,0 288,320 A64,64 0 1,0 288,192 Z\"/></svg>";

const char* const solidEyeSlash =
    "inline:solid-eye-slash/<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 640 512\"><path d=\""
    "M320,80 C192,80 88,176 48,256 C88,336 192,432 320,432 C448,432 552,336 592,256 C552,176 448,80 320,80 Z "
    "M320,144 A112,112 0 1,1 320,368 A112,112 0 1,1 320,144 Z "
    "M320,192 A64,64 0 1,0 320,320 A64,64 0 1,0 320,192 Z "
    "M56,8 L24,40 L584,504 L616,472 Z\"/></svg>";

const char* const modalKestLogo =
    "inline:modal-kest-logo/<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 800 800\"><path d=\""
    "M400,31 L719,216 L719,584 L400,769 L81,584 L81,216 Z "
    "M288,588 L366,588 L366,422 L513,588 L613,588 L434,391 L603,213 L506,213 L366,369 L366,213 L288,213 Z\"/></svg>";
} // namespace InlineIcons

namespace
{
// The area and placement the path was fitted to; an empty path means not built yet, failed, or an
// empty area.
struct IconEntry
{
    juce::Rectangle<float> area;
    juce::RectanglePlacement placement { juce::RectanglePlacement::centred };
    juce::Path path;
};

juce::HashMap<juce::String, IconEntry>& iconCache()
{
    // 101 initial buckets; built on first use and touched only on the message thread, as
    // getIconPath asserts.
    static juce::HashMap<juce::String, IconEntry> cache (101);
    return cache;
}

bool isInline (const juce::String& icon)
{
    return icon.startsWith ("inline:");
}

std::unique_ptr<juce::Drawable> drawableFromSvg (const juce::String& svg)
{
    return Kest::parseSvg (svg);
}
} // namespace

juce::String iconResourceName (const juce::String& fileName)
{
    // Dashes dropped and every dot made an underscore: "solid-user.svg" becomes "soliduser_svg".
    return fileName.removeCharacters ("-").replaceCharacter ('.', '_');
}

std::unique_ptr<juce::Drawable> loadIconDrawable (const juce::String& icon)
{
    if (isInline (icon))
    {
        const int slash = icon.indexOfChar ('/');
        // An inline string with no slash has no SVG text; everything after the first slash is
        // parsed.
        if (slash < 0)
            return nullptr;
        return drawableFromSvg (icon.substring (slash + 1));
    }

    int size = 0;
    const char* data = lookupNamedResource (iconResourceName (icon).toRawUTF8(), size);
    // A missing resource or an empty one gives null.
    if (data == nullptr || size <= 0)
        return nullptr;
    return drawableFromSvg (juce::String::fromUTF8 (data, size));
}

const juce::Path& getIconPath (const juce::String& icon, juce::Rectangle<float>& area,
                               juce::RectanglePlacement placement, float margin)
{
    JUCE_ASSERT_MESSAGE_THREAD

    const auto key = isInline (icon) && icon.containsChar ('/') ? icon.upToFirstOccurrenceOf ("/", false, false) : icon;

    // The margin is a share of the smaller side: a 40 x 20 area with margin 0.1 loses 2 px on each
    // side, becoming 36 x 16, and the caller's area is changed too.
    const float d = juce::jmin (area.getWidth(), area.getHeight()) * margin;
    area = { area.getX() + d, area.getY() + d, juce::jmax (0.0f, area.getWidth() - 2.0f * d),
             juce::jmax (0.0f, area.getHeight() - 2.0f * d) };

    // getReference adds a default entry the first time a key is seen.
    auto& entry = iconCache().getReference (key);
    // A hit needs a non-empty path, so an icon that failed to load is tried again on each call.
    if (! entry.path.isEmpty() && entry.area == area && entry.placement == placement)
        return entry.path;

    entry.area = area;
    entry.placement = placement;
    // Cleared first so a failed load leaves an empty path, never the previous fit.
    entry.path.clear();

    // An empty area would leave the drawable untransformed, at its full design size.
    if (area.isEmpty())
        return entry.path;

    // A file icon loads by the part after its last slash: "icons/solid-user.svg" loads
    // "solid-user.svg".
    const auto drawable = loadIconDrawable (isInline (icon) ? icon : icon.fromLastOccurrenceOf ("/", false, false));
    if (drawable != nullptr)
    {
        // The drawable's design box is scaled into the area, so the outline comes back in the
        // caller's coordinates.
        drawable->setTransformToFit (area, placement);
        entry.path = drawable->getOutlineAsPath();
    }
    return entry.path;
}
} // namespace Kest
