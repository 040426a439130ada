#include "app/LicensingText.h"

#include <map>
#include <vector>

namespace LicensingText
{
namespace
{
/** A field of a copyright-file paragraph: its first line, then its continuation lines with the
    leading white space removed (" ." already made an empty line). */
struct Field
{
    // `name` is the text before the line's first colon, trimmed; `firstLine` is the trimmed rest
    // of that line.
    juce::String name, firstLine;
    juce::StringArray more;
};

using Paragraph = std::vector<Field>;

// The name is compared without regard to case, and the first field with that name wins; null when
// the paragraph has none.
const Field* findField (const Paragraph& paragraph, const char* name)
{
    for (const auto& field : paragraph)
        if (field.name.equalsIgnoreCase (name))
            return &field;
    return nullptr;
}

// Lines that are blank or white space only separate paragraphs. A line starting with a space or
// tab continues the current paragraph's last field. Any other line starts a field only when a
// colon appears after its first character. For example, "License: MIT" followed by " Permission
// ..." gives a field named License with firstLine "MIT" and one continuation line.
std::vector<Paragraph> parseParagraphs (const juce::StringArray& lines)
{
    std::vector<Paragraph> paragraphs;
    Paragraph current;
    // Moves the paragraph out only when it holds fields; the clear afterwards leaves `current`
    // empty for the next paragraph.
    const auto finish = [&]
    {
        if (! current.empty())
            paragraphs.push_back (std::move (current));
        current.clear();
    };

    for (const auto& line : lines)
    {
        if (line.trim().isEmpty())
        {
            finish();
            continue;
        }
        if (line[0] == ' ' || line[0] == '\t')
        {
            if (current.empty())
                continue; // a continuation of nothing: not part of any field
            const auto text = line.trim();
            // A lone "." becomes an empty line, which reflow reads as a paragraph break. Other
            // lines lose only their first character, and reflow trims them later anyway.
            current.back().more.add (text == "." ? juce::String() : line.substring (1).trimEnd());
            continue;
        }
        const auto colon = line.indexOfChar (':');
        // -1 means there is no colon and 0 an empty name; either way the line is dropped.
        if (colon <= 0)
            continue;
        current.push_back ({ line.substring (0, colon).trim(), line.substring (colon + 1).trim(), {} });
    }
    finish();
    return paragraphs;
}

/** The text without e-mail addresses: "<...@...>" goes whole, a bare address too; the commas
    and spaces left dangling are tidied. */
juce::String withoutAddresses (juce::String text)
{
    // After a removal the search starts again at the same index, because the text has moved left;
    // otherwise `++open` moves it past the "<" it kept.
    for (int open = text.indexOfChar ('<'); open >= 0; open = text.indexOfChar (open, '<'))
    {
        const auto close = text.indexOfChar (open, '>');
        // A "<" without a closing ">" ends the scan and leaves the rest of the text as it is.
        if (close < 0)
            break;
        // The tested part runs from "<" up to the ">", and the removed section includes both
        // brackets.
        if (text.substring (open, close).containsChar ('@'))
            text = text.replaceSection (open, close + 1 - open, {});
        else
            ++open;
    }

    juce::StringArray words;
    words.addTokens (text, " \t", {});
    // Counts down so that removing a word never shifts a word not yet checked. Any word holding
    // both "@" and "." counts as a bare address.
    for (int i = words.size(); --i >= 0;)
        if (words[i].containsChar ('@') && words[i].containsChar ('.'))
            words.remove (i);
    auto result = words.joinIntoString (" ");
    // Repeats until no pair is left: "A , , B" becomes "A , B" and then "A, B".
    while (result.contains (", ,") || result.contains (" ,"))
        result = result.replace (", ,", ",").replace (" ,", ",");
    // A comma left at the end by a removed final address is dropped, so "A, <address>" ends as
    // "A".
    return result.trim().trimCharactersAtEnd (",").trim();
}

/** A line that starts an item of a list and so stays on a line of its own. */
bool startsListItem (const juce::String& line)
{
    const auto text = line.trimStart();
    if (text.startsWith ("* ") || text.startsWith ("- ") || text.startsWith ("+ ") || text.startsWith ("o "))
        return true;
    const auto marker = text.upToFirstOccurrenceOf (" ", false, false);
    // Numbered markers are 2 to 4 characters long, end in "." or ")", and after an optional "("
    // hold only digits or the letters a to i and v, for example "1.", "(a)" or "iv)".
    return marker.length() <= 4 && marker.length() >= 2 && (marker.endsWithChar ('.') || marker.endsWithChar (')'))
        && marker.dropLastCharacters (1).trimCharactersAtStart ("(").containsOnly ("0123456789abcdefghiv");
}

/** Lines joined into paragraphs: an empty line ends one, a list item starts a new line. Each
    paragraph is followed by an empty line. */
juce::String reflow (const juce::StringArray& lines)
{
    // Trims every line and joins neighbours with one space. A list item first flushes the line
    // being built, so it starts a line of its own. Lines ["a", "b", "", "* c", "* d"] give "a
    // b\n\n* c\n* d\n".
    juce::StringArray out;
    juce::String line;
    const auto flush = [&]
    {
        if (line.isNotEmpty())
            out.add (line);
        line.clear();
    };
    const auto endParagraph = [&]
    {
        flush();
        // Adds the blank line only after a non-empty line, so there is never one at the start and
        // never two in a row.
        if (! out.isEmpty() && out[out.size() - 1].isNotEmpty())
            out.add ({});
    };

    for (const auto& raw : lines)
    {
        const auto text = raw.trim();
        if (text.isEmpty())
        {
            endParagraph();
            continue;
        }
        if (startsListItem (text))
            flush();
        line = line.isEmpty() ? text : line + " " + text;
    }
    endParagraph();
    return out.joinIntoString ("\n");
}

/** A copyright holder line as shown: the word "Copyright" in front unless it has one. */
juce::String copyrightLine (const juce::String& holder)
{
    const auto text = withoutAddresses (holder);
    // An empty result or "n/a" gives an empty line, which the caller skips.
    if (text.isEmpty() || text.equalsIgnoreCase ("n/a"))
        return {};
    const auto lower = text.toLowerCase();
    if (lower.startsWith ("copyright") || lower.startsWith ("(c)") || text.startsWith (juce::String::charToString (0xa9)))
        return text;
    return "Copyright " + text;
}

// True only when there is at least one pattern and every pattern starts with "debian/". An empty
// Files field counts as not packaging-only.
bool isPackagingOnly (const Field& files)
{
    juce::StringArray patterns;
    patterns.addTokens (files.firstLine + " " + files.more.joinIntoString (" "), " \t", {});
    patterns.removeEmptyStrings();
    for (const auto& pattern : patterns)
        if (! pattern.startsWith ("debian/"))
            return false;
    return ! patterns.isEmpty();
}

juce::String machineReadableSection (const std::vector<Paragraph>& paragraphs)
{
    juce::StringArray licenceNames, copyrights;
    std::map<juce::String, juce::String> texts;

    const auto addText = [&] (const Field& licence)
    {
        bool hasText = false;
        for (const auto& line : licence.more)
            hasText = hasText || line.trim().isNotEmpty();
        // The first non-blank text for a name wins. A Files paragraph that names a licence without
        // text does not block a later stand-alone paragraph's text.
        if (hasText && texts.find (licence.firstLine) == texts.end())
            texts[licence.firstLine] = reflow (licence.more);
    };

    for (const auto& paragraph : paragraphs)
    {
        if (findField (paragraph, "Format") != nullptr)
            continue; // the header: where the files came from and what was left out
        const auto* files = findField (paragraph, "Files");
        const auto* licence = findField (paragraph, "License");
        if (files == nullptr)
        {
            if (licence != nullptr)
                addText (*licence);
            continue;
        }
        if (isPackagingOnly (*files))
            continue;

        if (const auto* copyright = findField (paragraph, "Copyright"))
        {
            // Each line of the field, the first and every continuation line, is one holder.
            juce::StringArray holders (copyright->firstLine);
            holders.addArray (copyright->more);
            for (const auto& holder : holders)
                if (const auto line = copyrightLine (holder); line.isNotEmpty())
                    copyrights.addIfNotAlreadyThere (line);
        }
        // A License field with an empty name neither adds a name nor gives a text from this
        // paragraph.
        if (licence != nullptr && licence->firstLine.isNotEmpty())
        {
            licenceNames.addIfNotAlreadyThere (licence->firstLine);
            addText (*licence);
        }
    }

    juce::String text;
    if (! licenceNames.isEmpty())
        text << "Licence: " << licenceNames.joinIntoString (", ") << "\n\n";
    if (! copyrights.isEmpty())
        text << copyrights.joinIntoString ("\n") << "\n\n";
    // A licence that never received a text gets no "## " section.
    for (const auto& name : licenceNames)
        if (const auto found = texts.find (name); found != texts.end())
            text << "## " << name << "\n\n" << found->second << "\n";
    return text;
}

juce::String freeTextSection (const juce::StringArray& lines)
{
    juce::StringArray cleaned;
    for (const auto& line : lines)
        cleaned.add (withoutAddresses (line));
    return reflow (cleaned);
}
} // namespace

// Line endings are made "\n" before the split. The form is chosen on the file's text after its
// leading white space.
juce::String librarySection (const juce::String& title, const juce::String& copyrightFile)
{
    juce::StringArray lines;
    lines.addLines (copyrightFile.replace ("\r\n", "\n"));

    const bool machineReadable = copyrightFile.trimStart().startsWith ("Format:");
    auto body = machineReadable ? machineReadableSection (parseParagraphs (lines)) : freeTextSection (lines);

    // Headings are the sections' own: a line of the texts that starts with "#" is no heading.
    juce::StringArray bodyLines;
    bodyLines.addLines (body.trimEnd());
    for (auto& line : bodyLines)
        if (line.startsWithChar ('#') && ! line.startsWith ("## "))
            line = " " + line;
    return "# " + title + "\n\n" + bodyLines.joinIntoString ("\n") + "\n";
}

juce::String fromCollection (const juce::String& collection)
{
    juce::String text ("# Licensing Information\n\nKest Zubit contains the following open-source libraries and fonts. "
                       "Their licences, copyright notices and licence texts follow.\n");
    juce::StringArray records;
    records.addTokens (collection, juce::String::charToString (recordStart), {});
    for (const auto& record : records)
    {
        // A record whose first line is blank is skipped, such as an empty piece before the first
        // marker.
        const auto title = record.upToFirstOccurrenceOf ("\n", false, false).trim();
        if (title.isEmpty())
            continue;
        text << "\n********************************************************************************\n\n"
             << librarySection (title, record.fromFirstOccurrenceOf ("\n", false, false));
    }
    return text;
}
} // namespace LicensingText
