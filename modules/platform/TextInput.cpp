#include "modules/platform/TextInput.h"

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
} // namespace

juce::String textFromUtf8 (const void* data, size_t size)
{
    if (data == nullptr || size == 0)
        return {};

    const auto* bytes = static_cast<const juce::uint8*> (data);
    std::string clean;
    clean.reserve (size);
    bool changed = false;
    for (size_t i = 0; i < size;)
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

juce::String withLongNumbersInExponentForm (const juce::String& json)
{
    constexpr int longestSafeDigits = 18;
    const auto text = json.toStdString();

    std::string out;
    bool changed = false;
    bool inString = false;
    for (size_t i = 0; i < text.size();)
    {
        const char c = text[i];
        if (inString)
        {
            out += c;
            if (c == '\\' && i + 1 < text.size())
                out += text[++i];
            else if (c == '"')
                inString = false;
            ++i;
            continue;
        }
        if (c == '"')
        {
            inString = true;
            out += c;
            ++i;
            continue;
        }

        // A run of digits that does not continue a word or another number.
        const bool startsNumber = c >= '0' && c <= '9'
                               && (i == 0 || ! (std::isalnum ((unsigned char) text[i - 1]) || text[i - 1] == '.' || text[i - 1] == '_'));
        if (! startsNumber)
        {
            out += c;
            ++i;
            continue;
        }

        size_t end = i;
        while (end < text.size() && text[end] >= '0' && text[end] <= '9')
            ++end;
        const auto digits = text.substr (i, end - i);
        if ((int) digits.size() <= longestSafeDigits)
        {
            out += digits;
            i = end;
            continue;
        }

        // d.ddd...e<exponent>, the exponent of a following "e" part added in.
        long long exponent = (long long) digits.size() - 1;
        std::string fraction;
        size_t next = end;
        if (next < text.size() && text[next] == '.')
        {
            size_t fractionEnd = next + 1;
            while (fractionEnd < text.size() && text[fractionEnd] >= '0' && text[fractionEnd] <= '9')
                ++fractionEnd;
            fraction = text.substr (next + 1, fractionEnd - next - 1);
            next = fractionEnd;
        }
        if (next < text.size() && (text[next] == 'e' || text[next] == 'E'))
        {
            size_t expEnd = next + 1;
            bool negative = false;
            if (expEnd < text.size() && (text[expEnd] == '+' || text[expEnd] == '-'))
                negative = text[expEnd++] == '-';
            long long value = 0;
            while (expEnd < text.size() && text[expEnd] >= '0' && text[expEnd] <= '9')
            {
                value = std::min (value * 10 + (text[expEnd] - '0'), 100000LL);
                ++expEnd;
            }
            exponent += negative ? -value : value;
            next = expEnd;
        }
        out += digits.substr (0, 1) + "." + digits.substr (1) + fraction + "e" + std::to_string (exponent);
        i = next;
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

juce::Result parseJson (const juce::String& text, juce::var& result)
{
    return juce::JSON::parse (withLongNumbersInExponentForm (text), result);
}

juce::var parseJson (const juce::String& text)
{
    juce::var result;
    if (parseJson (text, result).failed())
        return {};
    return result;
}
} // namespace Kest::Platform
