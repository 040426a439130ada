/*
 * Tests ServerPath, which turns a server path of the form "$variable$/parts" into a file inside
 * the folder that the variable maps to, and refuses any path that could leave that folder. A table
 * of accepted and refused paths runs through a lookup that knows only "$morva$"; accepted paths
 * must resolve to a child of that folder, with their parts joined by "/". Further tests cover a
 * lookup that yields no folder or is null, parse working without a lookup, forLog shortening
 * server text to one line, and a table for isUsableFamilyName.
 */
#include <gtest/gtest.h>

#include "products/ServerPath.h"
#include "tests/support/ScratchFolder.h"

namespace
{
struct ServerPathCase
{
    const char* name;
    const char* path;
    // A null value here marks a row that must be refused.
    const char* relative; // expected parts joined with "/", or null when the path is refused
    bool isFolder = false;
};

// gtest finds this PrintTo by argument-dependent lookup, so failure messages show the row name
// instead of the struct's raw bytes.
void PrintTo (const ServerPathCase& c, std::ostream* out) { *out << c.name; }

class ServerPathResolve : public ::testing::TestWithParam<ServerPathCase>
{
protected:
    Kest::Test::ScratchFolder scratch { "kest-serverpath" };
    juce::File library = scratch / "Morva library";

    // Any variable other than "$morva$" yields an empty juce::File, which counts as unknown.
    ServerPath resolve (const juce::String& path) const
    {
        return ServerPath::resolve (path,
                                    [this] (const juce::String& variable)
                                    { return variable == "$morva$" ? library : juce::File(); });
    }
};

TEST_P (ServerPathResolve, AcceptsOnlyPathsInsideTheVariablesFolder)
{
    const auto& c = GetParam();
    // fromUTF8 passes the table's bytes through as UTF-8.
    const auto resolved = resolve (juce::String::fromUTF8 (c.path));

    // A refused path must be invalid and must also carry an empty file, so a caller that ignores
    // isValid still gets no location.
    if (c.relative == nullptr)
    {
        EXPECT_FALSE (resolved.isValid()) << c.path;
        EXPECT_EQ (resolved.file, juce::File()) << c.path;
        return;
    }

    // On failure, the message includes the resolver's error text.
    ASSERT_TRUE (resolved.isValid()) << c.path << ": " << resolved.error;
    EXPECT_EQ (resolved.variable, "$morva$");
    EXPECT_EQ (resolved.relative, c.relative);
    EXPECT_EQ (resolved.isFolder, c.isFolder);
    // The expected full path is built by joining strings with "/", so any backslashes must already
    // be normalised in file.
    EXPECT_EQ (resolved.file.getFullPathName(), library.getFullPathName() + "/" + c.relative);
    // isAChildOf confirms that the file lies under the library folder, not just that the text
    // matches.
    EXPECT_TRUE (resolved.file.isAChildOf (library));
}

// From the table: backslashes separate parts inside a path, but a backslash directly after the
// variable is refused. Dots are fine within names, yet "." or ".." as a whole part is refused. Any
// colon, empty part, tab, line feed or 0x7f is refused. The variable must be exactly "$morva$",
// lowercase, once, at the start, followed by a single "/".
INSTANTIATE_TEST_SUITE_P (
    Table, ServerPathResolve,
    ::testing::Values (
        // accepted
        ServerPathCase { "PlainFile", "$morva$/Presets/Pad.mvp", "Presets/Pad.mvp" },
        ServerPathCase { "BackslashesSeparateParts", "$morva$/Presets\\Legacy\\Pad.mvp", "Presets/Legacy/Pad.mvp" },
        ServerPathCase { "TrailingSlashNamesAFolder", "$morva$/Presets/Legacy/", "Presets/Legacy", true },
        ServerPathCase { "DotsInsideNames", "$morva$/a..b/c.d.e", "a..b/c.d.e" },
        ServerPathCase { "TildeIsAName", "$morva$/~/x", "~/x" },
        ServerPathCase { "BlanksInsideNames", "$morva$/ Pad  .mvp", " Pad  .mvp" },
        // traversal
        ServerPathCase { "ParentAtTheStart", "$morva$/../x", nullptr },
        ServerPathCase { "ParentPastTheRoot", "$morva$/a/../../x", nullptr },
        ServerPathCase { "CurrentFolderPart", "$morva$/a/./x", nullptr },
        ServerPathCase { "BackslashParents", "$morva$/..\\..\\x", nullptr },
        ServerPathCase { "BackslashParentsAtTheEnd", "$morva$/a\\..\\..", nullptr },
        // absolute and drive letters
        ServerPathCase { "AbsolutePath", "/etc/passwd", nullptr },
        ServerPathCase { "DriveLetterPath", "C:\\Windows\\x.dll", nullptr },
        ServerPathCase { "DriveLetterInside", "$morva$/C:/x", nullptr },
        ServerPathCase { "ColonInAName", "$morva$/x:stream", nullptr },
        ServerPathCase { "DoubleSlashAfterTheVariable", "$morva$//etc/passwd", nullptr },
        ServerPathCase { "BackslashAfterTheVariable", "$morva$\\x", nullptr },
        ServerPathCase { "NoSeparatorAfterTheVariable", "$morva$x", nullptr },
        // unknown, missing or repeated variables
        ServerPathCase { "UnknownVariable", "$brambler$/x", nullptr },
        ServerPathCase { "UpperCaseVariable", "$MORVA$/x", nullptr },
        ServerPathCase { "EmptyVariable", "$$/x", nullptr },
        ServerPathCase { "UnclosedVariable", "$morva", nullptr },
        ServerPathCase { "NoVariable", "Presets/x", nullptr },
        ServerPathCase { "SecondVariable", "$morva$/$tmp$/x", nullptr },
        ServerPathCase { "SlashInsideTheVariable", "$mo/va$/x", nullptr },
        // empty parts and control characters
        ServerPathCase { "Empty", "", nullptr },
        ServerPathCase { "VariableAlone", "$morva$", nullptr },
        ServerPathCase { "VariableAndSlashAlone", "$morva$/", nullptr },
        ServerPathCase { "EmptyPartInside", "$morva$/a//b", nullptr },
        ServerPathCase { "EmptyPartAtTheEnd", "$morva$/a/b//", nullptr },
        ServerPathCase { "Tab", "$morva$/a\tb", nullptr },
        ServerPathCase { "LineFeed", "$morva$/a\nb", nullptr },
        ServerPathCase { "Delete", "$morva$/a\x7f" "b", nullptr }),
    [] (const auto& info) { return std::string (info.param.name); });

TEST (ServerPath, AVariableWithoutAFolderIsUnknown)
{
    // A lookup that knows the variable but returns no folder still leaves the path unresolved.
    const auto none = ServerPath::resolve ("$morva$/x", [] (const juce::String&) { return juce::File(); });
    EXPECT_FALSE (none.isValid());

    // A null lookup is allowed and simply resolves nothing.
    const auto noLookup = ServerPath::resolve ("$morva$/x", nullptr);
    EXPECT_FALSE (noLookup.isValid());

    // The form alone is fine without a table.
    EXPECT_TRUE (ServerPath::parse ("$morva$/x").isValid());
}

TEST (ServerPath, ServerTextInLogLinesStaysOnOneLine)
{
    // Each line feed, carriage return and tab becomes "?", so server text cannot start a new log
    // line.
    EXPECT_EQ (ServerPath::forLog ("$morva$/a\nERR  - forged\r\tb"), "$morva$/a?ERR  - forged??b");
    // Text longer than 300 characters is cut to 300 and marked with "...": 400 x's become 300 x's
    // followed by "...".
    EXPECT_EQ (ServerPath::forLog (juce::String::repeatedString ("x", 400)), juce::String::repeatedString ("x", 300) + "...");
}

struct FamilyNameCase
{
    const char* name;
    bool usable;
    // Tests are named from caseName, because a name may be empty or hold characters that gtest
    // does not allow in test names.
    const char* caseName;
};

void PrintTo (const FamilyNameCase& c, std::ostream* out) { *out << c.caseName; }

class FamilyNames : public ::testing::TestWithParam<FamilyNameCase>
{
};

TEST_P (FamilyNames, OnlyPlainNamesAreUsable)
{
    EXPECT_EQ (ServerPath::isUsableFamilyName (juce::String::fromUTF8 (GetParam().name)), GetParam().usable)
        << GetParam().name;
}

// From the table: letters, digits, blanks, underscores and hyphens are allowed. A leading blank, a
// slash, a backslash, a dollar sign, a colon, a dot, a line feed or an empty name is refused. The
// length limit is checked at the longest allowed name and at one character more.
INSTANTIATE_TEST_SUITE_P (Table, FamilyNames,
                          ::testing::Values (FamilyNameCase { "Morva", true, "Plain" },
                                             FamilyNameCase { "Brambler FX", true, "WithABlank" },
                                             FamilyNameCase { "tone_bank-2", true, "UnderscoreAndHyphen" },
                                             FamilyNameCase { "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", true, "LongestAllowed" },
                                             FamilyNameCase { "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", false, "OneTooLong" },
                                             FamilyNameCase { "", false, "Empty" },
                                             FamilyNameCase { " Morva", false, "LeadingBlank" },
                                             FamilyNameCase { "..", false, "ParentFolder" },
                                             FamilyNameCase { "../../etc", false, "Traversal" },
                                             FamilyNameCase { "Mor/va", false, "Slash" },
                                             FamilyNameCase { "Mor\\va", false, "Backslash" },
                                             FamilyNameCase { "Mor$va", false, "Dollar" },
                                             FamilyNameCase { "C:", false, "DriveLetter" },
                                             FamilyNameCase { "Morva\n", false, "LineFeed" },
                                             FamilyNameCase { "Morva.dll", false, "FileName" }),
                          [] (const auto& info) { return std::string (info.param.caseName); });
} // namespace
