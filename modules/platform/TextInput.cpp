#include "modules/platform/TextInput.h"

#include <algorithm>
#include <limits>
#include <cctype>
#include <string>
#include <string_view>
#include <vector>

namespace Kest::Platform
{
namespace
{
/** The length of the valid UTF-8 sequence at `p` (at most `left` bytes), 0 when there is none. */
size_t validSequenceLength (const juce::uint8* p, size_t left)
{
    const auto first = p[0];
    if (first < 0x80)
        return 1;

    size_t length = 0;
    juce::uint32 minimum = 0;
    juce::uint32 value = 0;
    if ((first & 0xe0) == 0xc0)      { length = 2; minimum = 0x80;    value = first & 0x1f; }
    else if ((first & 0xf0) == 0xe0) { length = 3; minimum = 0x800;   value = first & 0x0f; }
    else if ((first & 0xf8) == 0xf0) { length = 4; minimum = 0x10000; value = first & 0x07; }
    else
        return 0;

    if (length > left)
        return 0;
    for (size_t i = 1; i < length; ++i)
    {
        if ((p[i] & 0xc0) != 0x80)
            return 0;
        value = (value << 6) | (p[i] & 0x3f);
    }
    // No overlong forms, no surrogates, nothing past the last code point.
    if (value < minimum || (value >= 0xd800 && value <= 0xdfff) || value > 0x10ffff)
        return 0;
    return length;
}

/** The length of the well-formed UTF-8 at the start of the bytes. */
size_t wellFormedLength (const juce::uint8* bytes, size_t size)
{
    size_t good = 0;
    while (good < size)
    {
        const auto length = validSequenceLength (bytes + good, size - good);
        if (length == 0)
            break;
        good += length;
    }
    return good;
}
} // namespace

bool isWellFormedUtf8 (const void* data, size_t size)
{
    return size == 0 || wellFormedLength (static_cast<const juce::uint8*> (data), size) == size;
}

juce::String textFromUtf8 (const void* data, size_t size)
{
    if (data == nullptr || size == 0)
        return {};

    const auto* bytes = static_cast<const juce::uint8*> (data);

    // Well-formed text, by far the usual, is taken as it is; a cleaned copy is made only from
    // the first bad byte on.
    const size_t good = wellFormedLength (bytes, size);
    if (good == size)
        return juce::String::fromUTF8 (static_cast<const char*> (data), (int) size);

    std::string clean;
    clean.reserve (size);
    clean.append (static_cast<const char*> (data), good);
    bool changed = false;
    for (size_t i = good; i < size;)
    {
        if (const auto length = validSequenceLength (bytes + i, size - i); length > 0)
        {
            clean.append (reinterpret_cast<const char*> (bytes + i), length);
            i += length;
        }
        else
        {
            clean.append ("\xef\xbf\xbd"); // U+FFFD
            changed = true;
            ++i;
        }
    }
    if (! changed)
        return juce::String::fromUTF8 (static_cast<const char*> (data), (int) size);
    return juce::String::fromUTF8 (clean.data(), (int) clean.size());
}

juce::String textFromUtf8 (const juce::MemoryBlock& block)
{
    return textFromUtf8 (block.getData(), block.getSize());
}

namespace
{
// The characters that stand for single bytes of a name: U+F700 + byte, for 0x80 to 0xff.
constexpr juce::juce_wchar firstByteCharacter = 0xf780, lastByteCharacter = 0xf7ff;
} // namespace

juce::String nameAsText (const std::string& name)
{
    const auto* bytes = reinterpret_cast<const juce::uint8*> (name.data());
    std::vector<juce::juce_wchar> characters;
    characters.reserve (name.size() + 1);
    for (size_t i = 0; i < name.size();)
    {
        const auto length = validSequenceLength (bytes + i, name.size() - i);
        const auto character = length > 0 ? juce::CharPointer_UTF8 (name.data() + i).getAndAdvance() : 0;
        if (length == 0 || (character >= firstByteCharacter && character <= lastByteCharacter))
        {
            for (const auto end = i + juce::jmax ((size_t) 1, length); i < end; ++i)
                characters.push_back ((juce::juce_wchar) (0xf700 + bytes[i])); // bytes from 0x80 up
            continue;
        }
        characters.push_back (character);
        i += length;
    }
    characters.push_back (0);
    return juce::String (juce::CharPointer_UTF32 (characters.data()));
}

std::string bytesOfName (const juce::String& text)
{
    std::string bytes;
    for (auto p = text.getCharPointer(); ! p.isEmpty();)
    {
        const auto character = p.getAndAdvance();
        if (character >= firstByteCharacter && character <= lastByteCharacter)
        {
            bytes += (char) (character - 0xf700);
            continue;
        }
        char encoded[8] = {};
        juce::CharPointer_UTF8 out (encoded);
        out.write (character);
        bytes.append (encoded, (size_t) (out.getAddress() - encoded));
    }
    return bytes;
}

namespace
{
/** Where the string that starts with the quote at `at` ends: just past its closing quote, or at
    the end of the text. The framework's parser takes strings in single quotes as well as in
    double ones, and a backslash keeps the character after it from ending the string. */
size_t endOfString (std::string_view text, size_t at)
{
    const char quote = text[at];
    for (size_t i = at + 1; i < text.size(); ++i)
    {
        if (text[i] == '\\')
            ++i;
        else if (text[i] == quote)
            return i + 1;
    }
    return text.size();
}

bool isQuote (char c)
{
    return c == '"' || c == '\'';
}
} // namespace

juce::String withLongNumbersInExponentForm (const juce::String& json)
{
    // The parser reads an integer part of more than 18 digits, and an exponent of more than 9,
    // into integers that overflow. Exponents are kept within six digits: past that a number is
    // 0 or infinite anyway.
    constexpr int longestSafeDigits = 18;
    constexpr long long largestExponent = 999999;
    const auto text = json.toStdString();
    const auto isDigit = [&text] (size_t at) { return at < text.size() && text[at] >= '0' && text[at] <= '9'; };

    std::string out;
    bool changed = false;
    for (size_t i = 0; i < text.size();)
    {
        const char c = text[i];
        if (isQuote (c))
        {
            const auto end = endOfString (text, i);
            out.append (text, i, end - i);
            i = end;
            continue;
        }

        // A run of digits that does not continue a word or another number.
        const bool startsNumber = isDigit (i)
                               && (i == 0 || ! (std::isalnum ((unsigned char) text[i - 1]) || text[i - 1] == '.' || text[i - 1] == '_'));
        if (! startsNumber)
        {
            out += c;
            ++i;
            continue;
        }

        // integer [. fraction] [e|E [+|-] exponent]
        size_t end = i;
        while (isDigit (end))
            ++end;
        const auto digits = text.substr (i, end - i);
        std::string fraction;
        bool hasFraction = false;
        if (end < text.size() && text[end] == '.')
        {
            size_t fractionEnd = end + 1;
            while (isDigit (fractionEnd))
                ++fractionEnd;
            fraction = text.substr (end + 1, fractionEnd - end - 1);
            hasFraction = true;
            end = fractionEnd;
        }
        long long exponent = 0;
        bool hasExponent = false, longExponent = false;
        if (end < text.size() && (text[end] == 'e' || text[end] == 'E'))
        {
            size_t expEnd = end + 1;
            bool negative = false;
            if (expEnd < text.size() && (text[expEnd] == '+' || text[expEnd] == '-'))
                negative = text[expEnd++] == '-';
            if (isDigit (expEnd))
            {
                int significant = 0;
                for (; isDigit (expEnd); ++expEnd)
                {
                    exponent = std::min (exponent * 10 + (text[expEnd] - '0'), largestExponent + 1);
                    if (significant > 0 || text[expEnd] != '0')
                        ++significant;
                }
                longExponent = significant > 6;
                exponent = negative ? -exponent : exponent;
                hasExponent = true;
                end = expEnd;
            }
        }

        if ((int) digits.size() <= longestSafeDigits && ! longExponent)
        {
            out.append (text, i, end - i);
            i = end;
            continue;
        }

        // d.ddd...e<exponent>, written with an exponent the parser can read.
        if ((int) digits.size() > longestSafeDigits)
            exponent += (long long) digits.size() - 1;
        exponent = std::clamp (exponent, -largestExponent, largestExponent);
        if ((int) digits.size() > longestSafeDigits)
            out += digits.substr (0, 1) + "." + digits.substr (1) + fraction;
        else
            out += digits + (hasFraction ? "." + fraction : std::string());
        out += "e" + std::to_string (exponent);
        juce::ignoreUnused (hasExponent);
        i = end;
        changed = true;
    }
    return changed ? juce::String::fromUTF8 (out.data(), (int) out.size()) : json;
}

juce::String jsonQuoted (const juce::String& text)
{
    static const char* const hex = "0123456789abcdef";
    std::string out = "\"";
    for (const char* p = text.toRawUTF8(); *p != 0; ++p)
    {
        const auto c = (unsigned char) *p;
        if (c == '"' || c == '\\')
            out += '\\', out += (char) c;
        else if (c < 0x20 || c == 0x7f)
            out += "\\u00", out += hex[c >> 4], out += hex[c & 15];
        else
            out += (char) c;
    }
    out += '"';
    return juce::String::fromUTF8 (out.data(), (int) out.size());
}

namespace
{
/** Whether a "-" outside the strings is not followed by a digit. JSON allows none; the
    framework's parser skips blanks after the sign and reads whatever comes next as the first
    digit, so that the digits after it overflow its integer. */
bool hasSignWithoutDigit (std::string_view text)
{
    for (size_t i = 0; i < text.size();)
    {
        if (isQuote (text[i]))
        {
            i = endOfString (text, i);
            continue;
        }
        if (text[i] == '-' && ! (i + 1 < text.size() && text[i + 1] >= '0' && text[i + 1] <= '9'))
            return true;
        ++i;
    }
    return false;
}
} // namespace

bool isJsonDepthWithin (const char* text, size_t size)
{
    const std::string_view view (text, size);
    int depth = 0;
    for (size_t i = 0; i < view.size();)
    {
        const char c = view[i];
        if (isQuote (c))
        {
            i = endOfString (view, i);
            continue;
        }
        if ((c == '[' || c == '{') && ++depth > maxJsonDepth)
            return false;
        if (c == ']' || c == '}')
            --depth;
        ++i;
    }
    return true;
}

juce::Result parseJson (const juce::String& text, juce::var& result)
{
    const auto prepared = withLongNumbersInExponentForm (text);
    const auto bytes = prepared.toStdString();
    juce::String fault;
    if (hasSignWithoutDigit (bytes))
        fault = "a \"-\" without a digit after it";
    else if (! isJsonDepthWithin (bytes.data(), bytes.size()))
        fault = "arrays or objects nested deeper than " + juce::String (maxJsonDepth);
    if (fault.isNotEmpty())
    {
        result = juce::var();
        return juce::Result::fail (fault);
    }
    return juce::JSON::parse (prepared, result);
}

juce::var parseJson (const juce::String& text)
{
    juce::var result;
    if (parseJson (text, result).failed())
        return {};
    return result;
}

namespace
{
template <typename Int>
Int wholeNumberFromJson (const juce::var& value, Int fallback)
{
    if (value.isDouble())
    {
        // Both ends as doubles: the largest Int itself may not be one, the bound past it is.
        const auto number = (double) value;
        const auto below = (double) std::numeric_limits<Int>::min();
        const auto above = -below;
        return number >= below && number < above ? (Int) number : fallback;
    }
    if (value.isInt64())
    {
        const auto number = (juce::int64) value;
        return number >= (juce::int64) std::numeric_limits<Int>::min() && number <= (juce::int64) std::numeric_limits<Int>::max()
                   ? (Int) number
                   : fallback;
    }
    if (value.isString())
    {
        // As the framework reads text (blanks, a sign, the digits up to the first other
        // character), without its overflow on the most negative number.
        const auto whole = value.toString();
        auto text = whole.getCharPointer().findEndOfWhitespace();
        const bool negative = *text == '-';
        if (negative)
            ++text;
        juce::uint64 magnitude = 0;
        const auto limit = negative ? (juce::uint64) std::numeric_limits<Int>::max() + 1 : (juce::uint64) std::numeric_limits<Int>::max();
        for (auto c = *text; c >= '0' && c <= '9'; c = *++text)
        {
            if (magnitude > (limit - (juce::uint64) (c - '0')) / 10)
                return fallback;
            magnitude = magnitude * 10 + (juce::uint64) (c - '0');
        }
        return negative ? (Int) (0 - magnitude) : (Int) magnitude;
    }
    return (Int) value;
}
} // namespace

int intFromJson (const juce::var& value, int fallback)
{
    return wholeNumberFromJson<int> (value, fallback);
}

juce::int64 int64FromJson (const juce::var& value, juce::int64 fallback)
{
    return wholeNumberFromJson<juce::int64> (value, fallback);
}
} // namespace Kest::Platform
