// Outside text on its way into the framework's strings and JSON parser: bytes that are not UTF-8
// (the framework's strings trust their bytes and read past the end of such text), numbers too
// long for the parser's integers and nesting deeper than a parser that recurses once per level
// can take.
#include <gtest/gtest.h>

#include "modules/platform/JsonDocument.h"
#include "modules/platform/TextInput.h"

#include <cmath>
#include <string>

using Kest::Platform::parseJson;
using Kest::Platform::textFromUtf8;
using Kest::Platform::withLongNumbersInExponentForm;

namespace
{
struct BytesCase
{
    const char* name;
    std::string bytes;
    std::string expected; // as UTF-8
};

void PrintTo (const BytesCase& c, std::ostream* out) { *out << c.name; }

class TextFromBytes : public ::testing::TestWithParam<BytesCase>
{
};

const std::string replacement = "\xef\xbf\xbd";
} // namespace

TEST_P (TextFromBytes, KeepsUtf8AndReplacesEveryOtherByte)
{
    const auto& c = GetParam();
    const auto text = textFromUtf8 (c.bytes.data(), c.bytes.size());
    EXPECT_EQ (text.toStdString(), c.expected);
    EXPECT_TRUE (juce::CharPointer_UTF8::isValidString (text.toRawUTF8(), (int) text.getNumBytesAsUTF8()));
    // A search that reads on from a line break stops at the string's end, whatever bytes came in.
    EXPECT_EQ (text.fromFirstOccurrenceOf ("\n", false, false).toStdString(),
               c.expected.find ('\n') == std::string::npos ? "" : c.expected.substr (c.expected.find ('\n') + 1));
}

INSTANTIATE_TEST_SUITE_P (
    Cases, TextFromBytes,
    ::testing::Values (
        BytesCase { "Ascii", "plain text", "plain text" },
        BytesCase { "TwoThreeAndFourByteSequences", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x8e\xb9", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x8e\xb9" },
        BytesCase { "LoneContinuationByte", "a\x80z", "a" + replacement + "z" },
        BytesCase { "LeadByteAtTheEnd", "line\n\xf0", "line\n" + replacement },
        BytesCase { "SequenceCutShort", "\xe2\x82" "x", replacement + replacement + "x" },
        BytesCase { "OverlongSlash", "\xc0\xaf", replacement + replacement },
        BytesCase { "Surrogate", "\xed\xa0\x80", replacement + replacement + replacement },
        BytesCase { "PastTheLastCodePoint", "\xf4\x90\x80\x80", replacement + replacement + replacement + replacement },
        BytesCase { "Latin1Name", "caf\xe9\nbar", "caf" + replacement + "\nbar" }),
    [] (const auto& info) { return std::string (info.param.name); });

// A name as text for the framework's text functions, and back: every byte string comes back as
// it was, valid text is the text itself, and a change made to the text keeps the other bytes.
TEST (NameAsText, LeadsBackToTheSameBytes)
{
    const std::string names[] = { "plain.fxp", "caf\xc3\xa9 \xe2\x82\xac", "R\xe9sum\xe9s", "x\xc0\xaf\x80\xff",
                                  "\xe2\x82", "\xed\xa0\x80", "\xf4\x90\x80\x80",
                                  "\xef\x9e\x80 stands for a byte \xef\x9f\xbf", "\xef\x9c\x80 \xef\xa0\x80" };
    for (const auto& name : names)
    {
        const auto text = Kest::Platform::nameAsText (name);
        EXPECT_EQ (Kest::Platform::bytesOfName (text), name);
        EXPECT_TRUE (juce::CharPointer_UTF8::isValidString (text.toRawUTF8(), (int) text.getNumBytesAsUTF8())) << name;
        if (textFromUtf8 (name.data(), name.size()).toStdString() == name && name.find ("\xef\x9e") == std::string::npos)
        {
            EXPECT_EQ (text.toStdString(), name) << "valid text is itself";
        }
    }

    const auto text = Kest::Platform::nameAsText ("kb R\xe9sum\xe9s.fxp");
    EXPECT_EQ (text.length(), 14);
    EXPECT_EQ (Kest::Platform::bytesOfName ("SY" + text.substring (2).toUpperCase()), "SY R\xe9SUM\xe9S.FXP");
}

// The framework's parser skips blanks after a "-" and takes whatever comes next as a digit:
// a replaced byte followed by many digits overflowed its integer.
TEST (JsonNumbers, ASignWithoutADigitIsNoJson)
{
    struct Case
    {
        const char* json;
        bool parses;
    };
    const Case cases[] = {
        { "[-\xef\xbf\xbd" "8888888888888888811e38888881]", false },
        { "[-\xef\xbf\xbd" "888888888888888]", false },
        { "[- 5]", false },
        { "{\"a\": -}", false },
        { "[-x]", false },
        { "[1e-]", false },
        { "[-5, -0.5, 1e-5, 2E-3]", true },
        { "[\"-x\", \"a\\\"-\"]", true },
        // The parser takes strings in single quotes too: a double quote inside one opens nothing.
        { "['\"', - 5]", false },
        { "['-x', 'a\\'-', \"'\", -1]", true },
    };
    for (const auto& c : cases)
    {
        juce::var parsed;
        EXPECT_EQ (parseJson (juce::String::fromUTF8 (c.json), parsed).wasOk(), c.parses) << c.json;
        if (! c.parses)
            EXPECT_TRUE (parsed.isVoid()) << c.json;
    }
    EXPECT_DOUBLE_EQ ((double) parseJson ("[-5, -0.5, 1e-5]")[1], -0.5);
}

TEST (JsonNumbers, LongIntegersAreReadAsFloatingPointNumbers)
{
    struct Case
    {
        const char* json;
        const char* rewritten;
    };
    const Case cases[] = {
        { R"({"id": 123456789012345678})", R"({"id": 123456789012345678})" },
        { R"({"id": 1234567890123456789})", R"({"id": 1.234567890123456789e18})" },
        { R"([-55555555555555555555, 2])", R"([-5.5555555555555555555e19, 2])" },
        { R"([12345678901234567890.5e-3])", R"([1.23456789012345678905e16])" },
        { R"({"text": "12345678901234567890", "a1234567890123456789": 0})", R"({"text": "12345678901234567890", "a1234567890123456789": 0})" },
        { R"(["escaped \" 12345678901234567890"])", R"(["escaped \" 12345678901234567890"])" },
        { R"([0.12345678901234567890123])", R"([0.12345678901234567890123])" },
        { R"([1e300, 2.5E-10, 7e+05])", R"([1e300, 2.5E-10, 7e+05])" },
        { R"([1111E11111111111111])", R"([1111e999999])" },
        { R"([2.5e-0000000000000000007])", R"([2.5e-0000000000000000007])" }, // leading zeros are read safely
        { R"([-3e-12345678901])", R"([-3e-999999])" },
        { R"(['"', 99999999999999999999])", R"(['"', 9.9999999999999999999e19])" },
        { R"(["it's", 99999999999999999999, '12345678901234567890'])", R"(["it's", 9.9999999999999999999e19, '12345678901234567890'])" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (withLongNumbersInExponentForm (c.json), c.rewritten) << c.json;

    const auto parsed = parseJson (R"({"big": 55555555555555555555, "small": 42})");
    ASSERT_TRUE (parsed.isObject());
    EXPECT_TRUE (parsed["big"].isDouble());
    EXPECT_NEAR ((double) parsed["big"], 5.5555555555555555555e19, 1e6);
    EXPECT_EQ ((int) parsed["small"], 42);
    EXPECT_TRUE (parsed["small"].isInt());

    // An exponent of more than nine digits reads as the infinity or 0 it is.
    const auto extreme = parseJson ("[1111E11111111111111, 2e-99999999999]");
    ASSERT_TRUE (extreme.isArray());
    EXPECT_TRUE (std::isinf ((double) extreme[0]));
    EXPECT_EQ ((double) extreme[1], 0.0);
}

namespace
{
std::string nested (int depth, const std::string& open, const std::string& inner, const std::string& close)
{
    std::string text;
    for (int i = 0; i < depth; ++i)
        text += open;
    text += inner;
    for (int i = 0; i < depth; ++i)
        text += close;
    return text;
}
} // namespace

// Both parsers of outside JSON refuse text nested past the bound, however deep (the framework's
// parser recursed once per level until the stack ran out), and read everything up to it.
// Brackets inside strings, in either kind of quotes, are no nesting.
TEST (JsonNesting, DeeperThanTheBoundIsNoJson)
{
    using Kest::Platform::maxJsonDepth;
    struct Case
    {
        std::string what;
        std::string json;
        bool parses;
    };
    const Case cases[] = {
        { "arrays at the bound", nested (maxJsonDepth, "[", "1", "]"), true },
        { "objects at the bound", nested (maxJsonDepth, "{\"a\":", "1", "}"), true },
        { "arrays one past the bound", nested (maxJsonDepth + 1, "[", "1", "]"), false },
        { "objects and arrays one past the bound", nested ((maxJsonDepth + 1) / 2 + 1, "{\"a\":[", "1", "]}"), false },
        { "ten times the bound", nested (10 * maxJsonDepth, "[", "", "]"), false },
        { "150,000 unclosed", std::string (150000, '['), false },
        { "150,000 unclosed objects", nested (150000, "{\"a\":", "", ""), false },
        { "brackets in strings", "[\"" + std::string (150000, '[') + "\", '" + std::string (150000, '{') + "']", true },
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ (Kest::Platform::isJsonDepthWithin (c.json.data(), c.json.size()), c.parses) << c.what;

        juce::var parsed;
        const auto result = parseJson (juce::String::fromUTF8 (c.json.data(), (int) c.json.size()), parsed);
        EXPECT_EQ (result.wasOk(), c.parses) << c.what << ": " << result.getErrorMessage();
        if (! c.parses)
            EXPECT_TRUE (parsed.isVoid()) << c.what;

        // nlohmann's parser takes no strings in single quotes.
        if (c.json.find ('\'') != std::string::npos)
            continue;
        const auto document = Kest::Platform::parseJsonDocument (c.json.data(), c.json.size());
        EXPECT_EQ (! document.is_discarded(), c.parses) << c.what;
        nlohmann::json events;
        nlohmann::detail::json_sax_dom_parser<nlohmann::json> reader (events, false);
        EXPECT_EQ (Kest::Platform::parseJsonEvents (c.json.data(), c.json.size(), reader), c.parses) << c.what;
    }
}
