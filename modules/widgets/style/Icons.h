#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

// Icons are named by strings and drawn as filled outlines in one colour chosen by the caller:
// - "inline:" + name + "/" + SVG text: the SVG after the first "/"; its key is "inline:" + name,
//   so two strings with one name share one cache entry whatever their SVG.
// - a file name such as "ellipsis-v.svg" (a folder part before the last "/" is ignored): the
//   built-in resource named by the file name with "-" removed and "." made "_" ("ellipsisv_svg");
//   the whole string is its key.

namespace Kest
{
/** The icon's outline fitted into `area` with `placement` after shrinking the area by
    `margin` x its smaller side on every side; on return `area` holds the shrunk rectangle.

    The outline is cached per key with the area and placement it was fitted to, and rebuilt
    only when either changed. The reference points into the process-wide cache and stays valid
    for the run; a later call for the same key may change what it holds, so fill it at once.
    An icon that cannot be built, or an empty area, gives an empty path (and is tried again on
    the next call). Message thread only. */
const juce::Path& getIconPath (const juce::String& icon, juce::Rectangle<float>& area,
                               juce::RectanglePlacement placement, float margin);

/** The icon as a drawable, or null: an inline string's SVG, or the built-in SVG resource of a
    file name given without its folder part. */
std::unique_ptr<juce::Drawable> loadIconDrawable (const juce::String& icon);

/** The built-in resource name of an icon file name: "-" removed, "." made "_". */
juce::String iconResourceName (const juce::String& fileName);

/** The toolkit's own inline icons, each one filled path. */
namespace InlineIcons
{
    /** A clock face with two hands (512 x 512): the search history rows. */
    extern const char* const clock;
    /** A diagonal cross (320 x 512): the delete button of a history row. */
    extern const char* const deleteCross;
    /** An arrow pointing into an open bracket (512 x 512): signing in. */
    extern const char* const loginSignUp;
    /** A key (512 x 512): the sign-in dialog's default submit icon. */
    extern const char* const loginKey;
    /** A person's head and shoulders (448 x 512): the sign-in dialog's e-mail field. */
    extern const char* const solidUser;
    /** A padlock (448 x 512): the sign-in dialog's password field. */
    extern const char* const solidLock;
    /** An open eye (576 x 512): the password is shown in plain text. */
    extern const char* const solidEye;
    /** An eye struck through (640 x 512): the password is hidden. */
    extern const char* const solidEyeSlash;
    /** The maker's logo mark (800 x 800): the header of every modal panel. */
    extern const char* const modalKestLogo;
} // namespace InlineIcons
} // namespace Kest

using Kest::getIconPath;
using Kest::loadIconDrawable;
