/*
 * Validates server-supplied paths of the form $variable$/part/part and resolves them to a file
 * under the variable's folder. parse checks the shape and each part. resolve runs parse, looks the
 * variable up through the caller's function and keeps the file only inside that folder. Every
 * failure leaves through refused, which records the reason and clears file.
 */
#include "products/ServerPath.h"

namespace
{
ServerPath refused (ServerPath result, const juce::String& reason)
{
    result.error = reason;
    result.file = juce::File();
    return result;
}

bool isControlCharacter (juce::juce_wchar c) noexcept
{
    // Flags C0 controls, DEL and the C1 range 0x80 to 0x9F.
    return c < 0x20 || c == 0x7f || (c >= 0x80 && c < 0xa0);
}

/** Why one part between separators is refused, or null when it is fine. */
const char* whyPartIsRefused (const juce::String& part)
{
    if (part.isEmpty())
        return "empty path part";
    if (part == "." || part == "..")
        return "relative path part";
    if (part.containsChar (':'))
        return "drive or stream name";
    if (part.containsChar ('$'))
        return "more than one path variable";
    for (auto c : part)
        if (isControlCharacter (c))
            return "control character";
    return nullptr;
}
} // namespace

juce::String ServerPath::describeRefusal (const juce::String& path, const juce::String& purpose) const
{
    return "Refused path in the " + purpose + ": " + forLog (path).quoted() + " (" + error + ")";
}

bool ServerPath::isUsablePart (const juce::String& part)
{
    return whyPartIsRefused (part) == nullptr;
}

ServerPath ServerPath::parse (const juce::String& path)
{
    ServerPath result;

    if (! path.startsWithChar ('$'))
        return refused (result, "does not begin with a path variable");

    // The search starts at index 1 to find the closing "$". end < 2 rejects a missing one (-1) and
    // an empty name "$$".
    const auto end = path.indexOfChar (1, '$');
    if (end < 2)
        return refused (result, "does not begin with a path variable");

    // Example: for "$morva$/a/b" end is 6, variable is "$morva$", the name checked is "morva" and
    // rest becomes "a/b".
    result.variable = path.substring (0, end + 1);
    for (auto c : result.variable.substring (1, result.variable.length() - 1))
        if (! (juce::CharacterFunctions::isLetterOrDigit (c) || c == ' ' || c == '_' || c == '-'))
            return refused (result, "malformed path variable");

    if (path[end + 1] != '/')
        return refused (result, "no \"/\" after the path variable");

    auto rest = path.substring (end + 2);
    if (rest.endsWithChar ('/') || rest.endsWithChar ('\\'))
    {
        result.isFolder = true;
        rest = rest.dropLastCharacters (1);
    }

    // Both "$v$/" and "$v$//" end here, since one trailing separator was dropped first.
    if (rest.isEmpty())
        return refused (result, "names the variable's folder itself");

    juce::StringArray parts;
    parts.addTokens (rest, "/\\", {});

    for (const auto& part : parts)
        if (const auto* reason = whyPartIsRefused (part))
            return refused (result, reason);

    // Backslash-separated parts are rejoined with "/", so relative uses one separator only.
    result.relative = parts.joinIntoString ("/");
    return result;
}

ServerPath ServerPath::resolve (const juce::String& path,
                                const std::function<juce::File (const juce::String&)>& folderOf)
{
    auto result = parse (path);
    if (! result.isValid())
        return result;

    // A missing lookup function counts as an unknown variable, as does a folder given as a
    // relative path.
    const auto folder = folderOf ? folderOf (result.variable) : juce::File();
    if (folder == juce::File() || ! juce::File::isAbsolutePath (folder.getFullPathName()))
        return refused (result, "unknown path variable");

    // Joined by hand: the framework would read a part such as "~" as a path of its own.
    const juce::File file (folder.getFullPathName() + juce::File::getSeparatorString()
                           + result.relative.replaceCharacter ('/', juce::File::getSeparatorChar()));
    // A final check on the joined path, after every part has passed its own checks.
    if (! file.isAChildOf (folder))
        return refused (result, "outside the variable's folder");

    result.file = file;
    return result;
}

bool ServerPath::isUsableFamilyName (const juce::String& name)
{
    // trim() changes the name only when whitespace sits at either end, so such names are refused.
    if (name.isEmpty() || name.length() > 64 || name.trim() != name)
        return false;

    for (auto c : name)
        if (! (juce::CharacterFunctions::isLetterOrDigit (c) || c == ' ' || c == '_' || c == '-'))
            return false;

    return true;
}

juce::String ServerPath::forLog (const juce::String& text)
{
    juce::String result;
    // At most 300 characters of up to four UTF-8 bytes each, so 1200 bytes plus a terminator cover
    // the copy before "..." is added.
    result.preallocateBytes ((size_t) juce::jmin (text.getNumBytesAsUTF8(), (size_t) 1200) + 1);
    int count = 0;
    for (auto c : text)
    {
        // The 301st character stops the copy: longer text keeps its first 300 characters and gains
        // "...".
        if (++count > 300)
            return result + "...";
        result += isControlCharacter (c) ? juce::juce_wchar ('?') : c;
    }
    return result;
}
