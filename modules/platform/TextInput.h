#pragma once

#include <juce_core/juce_core.h>

#include <string>

// Text that comes from outside (server replies and headers, files on disk) on its way into the
// framework's strings and JSON parser, which both trust their input: a string made from bytes
// that are not UTF-8 is read past its end, the parser's integer reading overflows on numbers of
// more than 18 digits, and the parser recurses once per level of nested arrays and objects.
namespace Kest::Platform
{
/** The bytes as text: valid UTF-8 as it is; every byte that does not begin a valid sequence
    becomes U+FFFD. */
juce::String textFromUtf8 (const void* data, size_t size);

/** The same for a whole block. */
juce::String textFromUtf8 (const juce::MemoryBlock& block);

/** True when the bytes are UTF-8 throughout: no byte that begins no valid sequence, no overlong
    form (which the framework reads as the ASCII character it encodes), no surrogate, nothing past
    the last code point. */
bool isWellFormedUtf8 (const void* data, size_t size);

/** A name as the file system holds it, as text that leads back to the very same bytes
    (bytesOfName), for the framework's text functions to work on: valid UTF-8 as it is; a byte
    that begins no valid sequence, and each byte of a sequence for U+F780 to U+F7FF, as the
    private-use character U+F700 + byte, which the framework's case functions leave alone.
    Never for showing (displayPath does that). */
juce::String nameAsText (const std::string& name);

/** The bytes of a text made by nameAsText (and of what was cut out of or added to it). */
std::string bytesOfName (const juce::String& text);

/** JSON text with every number whose integer part has more than 18 digits written in exponent
    form ("12345678901234567890" as "1.2345678901234567890e19"), which the parser reads as a
    floating-point number; strings (in double or single quotes, as the parser takes both) and
    everything else stay as they are. */
juce::String withLongNumbersInExponentForm (const juce::String& json);

/** The text as a JSON string literal that the framework's parser reads back as the same text:
    quotes, backslashes and control characters escaped, everything else as UTF-8. (The
    framework's own writer escapes characters outside the first 65536 as two halves, which its
    parser reads back as two other characters.) */
juce::String jsonQuoted (const juce::String& text);

/** The deepest nesting of arrays and objects that JSON text from outside may have: far beyond
    any reply or file of ours, and well within what a parser that recurses once per level can
    take on any thread's stack. */
inline constexpr int maxJsonDepth = 256;

/** Whether no array or object of the JSON text lies deeper than maxJsonDepth. Brackets inside
    strings do not count, in double quotes or in single ones (the framework's parser takes
    both). Read without recursion, in time linear in the text. */
bool isJsonDepthWithin (const char* text, size_t size);

/** The framework's JSON parse of outside text, after withLongNumbersInExponentForm: a failure,
    with a void result, for text that nests deeper than maxJsonDepth or has a "-" without a
    digit after it. Every JSON read of outside text goes through here or through
    parseJsonDocument (JsonDocument.h). */
juce::Result parseJson (const juce::String& text, juce::var& result);
juce::var parseJson (const juce::String& text);

/** A parsed JSON value as a whole number: a number within the type's range as it is (a fraction
    cut towards zero), `fallback` for a number outside it, anything else (text, true or false) as
    the framework converts it. The framework's own conversion of a number too large for the
    type is undefined. */
int intFromJson (const juce::var& value, int fallback);
juce::int64 int64FromJson (const juce::var& value, juce::int64 fallback);
} // namespace Kest::Platform
