/*
 * Checks the core JSON helpers against tables of cases. getValueAtPointer reads a value at a
 * slash-separated pointer or returns a fallback. setValueAtPointer writes one and reports whether
 * it stored it. stripJsonComments drops comments outside strings, and Kest::begin and Kest::end
 * walk a var's children as key-value pairs. Each row runs through its helper, and the result is
 * compared with equalsWithSameType or as compact JSON text so a failure prints both sides. The
 * shared-copies test relies on a var that holds an object referring to that same object inside the
 * document.
 */
#include <gtest/gtest.h>

#include "modules/core/JsonFile.h"

#include <vector>

namespace
{
// Decodes the literal as UTF-8 before parsing, so non-ASCII text in a case survives as characters.
juce::var parse (const char* json)
{
    return juce::JSON::parse (juce::String::fromUTF8 (json));
}

// Passing true asks for the single-line form, used both to compare whole documents and to print
// values in failure messages.
juce::String compact (const juce::var& v)
{
    return juce::JSON::toString (v, true);
}

// The odd member names exercise pointer escaping: "a/b" is reached only through "~1" and "m~n"
// only through "~0". "x~1" checks that "~01" decodes to "~1" and not to "/". "0" checks that an
// object takes a digit token as a plain member name.
const char* const sampleDocument = R"({
    "name": "Zubit",
    "flag": true,
    "count": 3,
    "list": [1, 2, 3],
    "ui": { "selectedFamily": "Morva", "sizes": [ { "w": 10 } ] },
    "a/b": "slash",
    "m~n": "tilde",
    "x~1": "escaped tilde-one",
    "0": "zero member"
})";
} // namespace

TEST (JsonPointer, ReadsValuesAndFallsBackToTheDefault)
{
    const auto doc = parse (sampleDocument);
    // A fallback distinct from every stored value, so a case that falls back cannot be mistaken
    // for a hit.
    const juce::var fallback ("default");

    // The expected var carries its type: equalsWithSameType below tells 10 from "10", and a void
    // result from the fallback.
    struct Case { const char* pointer; juce::var expected; };
    const std::vector<Case> cases = {
        { "/name", "Zubit" },
        { "/flag", true },
        { "/ui/selectedFamily", "Morva" },
        { "/ui/sizes/0/w", 10 },
        { "/missing", fallback },
        { "/ui/missing/deeper", fallback },
        { "/name/deeper", fallback },          // runs into a text
        { "/count/0", fallback },              // runs into a number
        { "", fallback },                      // the whole document is not returned
        { "name", juce::var() },               // no leading "/": void, not the default
        { "/a~1b", "slash" },
        { "/m~0n", "tilde" },
        { "/x~01", "escaped tilde-one" },
        { "/0", "zero member" },               // objects take "0" as a member name
        { "/list/0", 1 },
        { "/list/2", 3 },
        { "/list/3", fallback },
        { "/list/-", fallback },               // "-" is past the end
        { "/list/x", 1 },                      // no leading digits reads as 0
        { "/list/1x", 2 },                     // reading stops at the first non-digit
        { "/list/ 1", 2 },                     // leading blanks are skipped
        { "/list/01", fallback },              // a leading zero is no index
        { "/list/-1", fallback },              // negative numbers are no index
        { "/list/99999999999999999999", fallback },
        { "/list/5/deeper", fallback },
        { "/ui/sizes/-/w", fallback },
        { "/", fallback },                     // no member has an empty name
    };

    for (auto& c : cases)
    {
        const auto value = getValueAtPointer (doc, c.pointer, fallback);
        EXPECT_TRUE (value.equalsWithSameType (c.expected))
            << c.pointer << " gave " << compact (value) << ", expected " << compact (c.expected);
    }

    // A root that is neither object nor array, a number or void alike, yields the fallback for any
    // non-empty pointer.
    EXPECT_TRUE (getValueAtPointer (juce::var (5), "/a", fallback).equalsWithSameType (fallback));
    EXPECT_TRUE (getValueAtPointer (juce::var(), "/a", fallback).equalsWithSameType (fallback));
}

TEST (JsonPointer, WritesValuesCreatingMissingObjects)
{
    // stored is the expected return value; after is the expected document, compared as compact
    // text so spacing in the table does not matter.
    struct Case { const char* before; const char* pointer; juce::var value; bool stored; const char* after; };
    // Missing members become empty objects even for digit tokens such as "0". An array takes "-"
    // or its length to append and an index inside it to replace, and rejects anything else. A text
    // or number in the way is never replaced.
    const std::vector<Case> cases = {
        { "{}", "/a/b/c", 1, true, R"({"a": {"b": {"c": 1}}})" },
        { "{}", "/a/0/b", "x", true, R"({"a": {"0": {"b": "x"}}})" },
        { R"({"a": null})", "/a/b", 2, true, R"({"a": {"b": 2}})" },
        { R"({"a": 1})", "/a", "replaced", true, R"({"a": "replaced"})" },
        { R"({"list": [1, 2, 3]})", "/list/-", 4, true, R"({"list": [1, 2, 3, 4]})" },
        { R"({"list": [1, 2, 3]})", "/list/3", 4, true, R"({"list": [1, 2, 3, 4]})" },
        { R"({"list": [1, 2, 3]})", "/list/1", 9, true, R"({"list": [1, 9, 3]})" },
        { R"({"list": [1, 2, 3]})", "/list/5", 4, false, R"({"list": [1, 2, 3]})" },
        { R"({"list": [1, 2, 3]})", "/list/01", 4, false, R"({"list": [1, 2, 3]})" },
        { R"({"list": [1, 2, 3]})", "/list/-1", 4, false, R"({"list": [1, 2, 3]})" },
        { R"({"list": [{"a": 1}]})", "/list/0/b", 2, true, R"({"list": [{"a": 1, "b": 2}]})" },
        { R"({"list": []})", "/list/0/b", 2, false, R"({"list": []})" }, // elements are never created
        { R"({"name": "text"})", "/name/x", 1, false, R"({"name": "text"})" },
        { R"({"n": 5})", "/n/x/y", 1, false, R"({"n": 5})" },
        { "{}", "/a~1b", 1, true, R"({"a/b": 1})" },
        { "{}", "/m~0n", 1, true, R"({"m~n": 1})" },
        { "{}", "", 1, false, "{}" },
        { "{}", "a", 1, false, "{}" },
        { "{}", "/", 1, false, "{}" },                            // no member without a name
        { "{}", "/a//b", 1, false, R"({"a": {}})" },             // the created object stays
    };

    for (auto& c : cases)
    {
        // Each case parses its own document, so a write in one row cannot leak into the next.
        auto doc = parse (c.before);
        EXPECT_EQ (setValueAtPointer (doc, c.pointer, c.value), c.stored) << c.before << " " << c.pointer;
        // The expected text is parsed and printed again, so both sides pass through the same
        // formatting.
        EXPECT_EQ (compact (doc), compact (parse (c.after))) << c.before << " " << c.pointer;
    }

    // A text root refuses the write and keeps its value.
    juce::var notAnObject ("text");
    EXPECT_FALSE (setValueAtPointer (notAnObject, "/a", 1));
    EXPECT_EQ (notAnObject.toString(), "text");
}

TEST (JsonPointer, WritesReachTheTreeThroughSharedCopies)
{
    auto doc = parse (R"({"ui": {}})");
    // The copy returned for "/ui" shares the object held in doc, so the write below must show
    // through doc.
    auto ui = getValueAtPointer (doc, "/ui", {});
    ASSERT_TRUE (setValueAtPointer (ui, "/theme", "dark"));
    EXPECT_EQ (getValueAtPointer (doc, "/ui/theme", {}).toString(), "dark");
}

TEST (JsonComments, StripsCommentsOutsideStrings)
{
    struct Case { const char* input; const char* expected; };
    // Worked case: in "// head\r\n{...}" the comment takes the "\r" with it and the "\n" stays,
    // giving "\n{...}". A block comment vanishes with the spaces around it kept. An unclosed block
    // comment drops the rest of the text. An unclosed string keeps the rest, and a lone trailing
    // slash is kept as text.
    const std::vector<Case> cases = {
        { R"({"a": 1})", R"({"a": 1})" },
        { "// head\r\n{\"a\": 1}", "\n{\"a\": 1}" },
        { "{\"a\": 1, /* between\nlines */ \"b\": 2}", "{\"a\": 1,  \"b\": 2}" },
        { R"({"url": "https://example.com/a/*b*/"})", R"({"url": "https://example.com/a/*b*/"})" },
        { R"({"path": "C:\\"} // end)", R"({"path": "C:\\"} )" },          // a doubled backslash escapes nothing
        { R"({"q": "say \"//hi\""} // c)", R"({"q": "say \"//hi\""} )" },  // an escaped quote stays in the string
        { "{\"a\": 1} /* never closed\n\"b\": 2}", "{\"a\": 1} " },
        { "{\"a\": \"never closed // still text", "{\"a\": \"never closed // still text" },
        { "{\"a\": 1}/", "{\"a\": 1}/" },
        { "{\"ü\": \"ß\"} // é", "{\"ü\": \"ß\"} " },
    };

    for (auto& c : cases)
        EXPECT_EQ (stripJsonComments (juce::String::fromUTF8 (c.input)), juce::String::fromUTF8 (c.expected)) << c.input;
}

TEST (VarChildIterator, YieldsKeysAndValuesInStoredOrder)
{
    // Joins "key=value" for every child, with key and value taken from the iterator's dereference.
    auto collect = [] (const juce::var& v) {
        juce::StringArray pairs;
        for (auto it = Kest::begin (v); it != Kest::end (v); ++it)
        {
            const auto [key, value] = *it;
            pairs.add (compact (key) + "=" + compact (value));
        }
        return pairs.joinIntoString (",");
    };

    // Numbers, texts and void have no children, so the iterator yields nothing.
    EXPECT_EQ (collect (juce::var (42)), "");
    EXPECT_EQ (collect (juce::var ("text")), "");
    EXPECT_EQ (collect (juce::var()), "");
    // Array keys come out as numbers, printed without quotes. Object keys come out as texts in
    // stored order, not sorted, as the "z","a","m" order shows.
    EXPECT_EQ (collect (parse (R"(["first", "second"])")), "0=\"first\",1=\"second\"");
    EXPECT_EQ (collect (parse (R"({"z": 1, "a": [2], "m": {"x": null}})")), "\"z\"=1,\"a\"=[2],\"m\"={\"x\": null}");
    EXPECT_EQ (collect (parse ("{}")), "");
}
