#include <gtest/gtest.h>

#include "products/ServerPath.h"
#include "tests/support/ScratchFolder.h"

namespace
{
struct ServerPathCase
{
    const char* path;
    const char* relative; // expected parts joined with "/", or null when the path is refused
    bool isFolder = false;
};

class ServerPathResolve : public ::testing::TestWithParam<ServerPathCase>
{
protected:
    Kest::Test::ScratchFolder scratch { "kest-serverpath" };
    juce::File library = scratch / "Morva library";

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
    const auto resolved = resolve (juce::String::fromUTF8 (c.path));

    if (c.relative == nullptr)
    {
        EXPECT_FALSE (resolved.isValid()) << c.path;
        EXPECT_EQ (resolved.file, juce::File()) << c.path;
        return;
    }

    ASSERT_TRUE (resolved.isValid()) << c.path << ": " << resolved.error;
    EXPECT_EQ (resolved.variable, "$morva$");
    EXPECT_EQ (resolved.relative, c.relative);
    EXPECT_EQ (resolved.isFolder, c.isFolder);
    EXPECT_EQ (resolved.file.getFullPathName(), library.getFullPathName() + "/" + c.relative);
    EXPECT_TRUE (resolved.file.isAChildOf (library));
}

INSTANTIATE_TEST_SUITE_P (
    Table, ServerPathResolve,
    ::testing::Values (
        // accepted
        ServerPathCase { "$morva$/Presets/Pad.mvp", "Presets/Pad.mvp" },
        ServerPathCase { "$morva$/Presets\\Legacy\\Pad.mvp", "Presets/Legacy/Pad.mvp" },
        ServerPathCase { "$morva$/Presets/Legacy/", "Presets/Legacy", true },
        ServerPathCase { "$morva$/a..b/c.d.e", "a..b/c.d.e" },
        ServerPathCase { "$morva$/~/x", "~/x" },
        ServerPathCase { "$morva$/ Pad  .mvp", " Pad  .mvp" },
        // traversal
        ServerPathCase { "$morva$/../x", nullptr },
        ServerPathCase { "$morva$/a/../../x", nullptr },
        ServerPathCase { "$morva$/a/./x", nullptr },
        ServerPathCase { "$morva$/..\\..\\x", nullptr },
        ServerPathCase { "$morva$/a\\..\\..", nullptr },
        // absolute and drive letters
        ServerPathCase { "/etc/passwd", nullptr },
        ServerPathCase { "C:\\Windows\\x.dll", nullptr },
        ServerPathCase { "$morva$/C:/x", nullptr },
        ServerPathCase { "$morva$/x:stream", nullptr },
        ServerPathCase { "$morva$//etc/passwd", nullptr },
        ServerPathCase { "$morva$\\x", nullptr },
        ServerPathCase { "$morva$x", nullptr },
        // unknown, missing or repeated variables
        ServerPathCase { "$brambler$/x", nullptr },
        ServerPathCase { "$MORVA$/x", nullptr },
        ServerPathCase { "$$/x", nullptr },
        ServerPathCase { "$morva", nullptr },
        ServerPathCase { "Presets/x", nullptr },
        ServerPathCase { "$morva$/$tmp$/x", nullptr },
        ServerPathCase { "$mo/va$/x", nullptr },
        // empty parts and control characters
        ServerPathCase { "", nullptr },
        ServerPathCase { "$morva$", nullptr },
        ServerPathCase { "$morva$/", nullptr },
        ServerPathCase { "$morva$/a//b", nullptr },
        ServerPathCase { "$morva$/a/b//", nullptr },
        ServerPathCase { "$morva$/a\tb", nullptr },
        ServerPathCase { "$morva$/a\nb", nullptr },
        ServerPathCase { "$morva$/a\x7f" "b", nullptr }));

TEST (ServerPath, AVariableWithoutAFolderIsUnknown)
{
    const auto none = ServerPath::resolve ("$morva$/x", [] (const juce::String&) { return juce::File(); });
    EXPECT_FALSE (none.isValid());

    const auto noLookup = ServerPath::resolve ("$morva$/x", nullptr);
    EXPECT_FALSE (noLookup.isValid());

    // The form alone is fine without a table.
    EXPECT_TRUE (ServerPath::parse ("$morva$/x").isValid());
}

TEST (ServerPath, ServerTextInLogLinesStaysOnOneLine)
{
    EXPECT_EQ (ServerPath::forLog ("$morva$/a\nERR  - forged\r\tb"), "$morva$/a?ERR  - forged??b");
    EXPECT_EQ (ServerPath::forLog (juce::String::repeatedString ("x", 400)), juce::String::repeatedString ("x", 300) + "...");
}

struct FamilyNameCase
{
    const char* name;
    bool usable;
};

class FamilyNames : public ::testing::TestWithParam<FamilyNameCase>
{
};

TEST_P (FamilyNames, OnlyPlainNamesAreUsable)
{
    EXPECT_EQ (ServerPath::isUsableFamilyName (juce::String::fromUTF8 (GetParam().name)), GetParam().usable)
        << GetParam().name;
}

INSTANTIATE_TEST_SUITE_P (Table, FamilyNames,
                          ::testing::Values (FamilyNameCase { "Morva", true },
                                             FamilyNameCase { "Brambler FX", true },
                                             FamilyNameCase { "tone_bank-2", true },
                                             FamilyNameCase { "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", true },
                                             FamilyNameCase { "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", false },
                                             FamilyNameCase { "", false },
                                             FamilyNameCase { " Morva", false },
                                             FamilyNameCase { "..", false },
                                             FamilyNameCase { "../../etc", false },
                                             FamilyNameCase { "Mor/va", false },
                                             FamilyNameCase { "Mor\\va", false },
                                             FamilyNameCase { "Mor$va", false },
                                             FamilyNameCase { "C:", false },
                                             FamilyNameCase { "Morva\n", false },
                                             FamilyNameCase { "Morva.dll", false }));
} // namespace
