#include <gtest/gtest.h>

#include "products/ListedPathResolver.h"
#include "products/ServerPath.h"
#include "tests/support/ScratchFolder.h"

#include <string>

// The resolver resolves each listed folder once and joins the names to it: for every path it
// must give exactly what resolving the whole path gives, refusals included, in any order.
TEST (ListedPathResolver, GivesWhatResolvingTheWholePathGives)
{
    Kest::Test::ScratchFolder scratch { "kest-listed-paths" };
    const auto library = scratch / "Morva library";
    const auto folderOf = [library] (const juce::String& variable)
    {
        if (variable == "$morva$")
            return library;
        if (variable == "$root$")
            return juce::File ("/");
        return juce::File();
    };

    const char* const paths[] = {
        "$morva$/Presets/Pad.mvp", "$morva$/Presets/Lead.mvp", "$morva$/Presets\\Legacy\\Pad.mvp", "$morva$/Presets/Legacy\\Pad.mvp",
        "$morva$/Presets/Legacy/", "$morva$/a..b/c.d.e", "$morva$/~/x", "$morva$/Samples/~root", "$morva$/ Pad  .mvp",
        "$morva$/Pad.mvp", "$morva$/../x", "$morva$/a/../x", "$morva$/a/..", "$morva$/a/.", "$morva$/a/./x", "$morva$/a\\..\\..",
        "$morva$/C:/x", "$morva$/a/x:stream", "$morva$//etc/passwd", "$morva$\\x", "$morva$\\a\\x", "$morva$x/a/b", "$brambler$/a/x",
        "$MORVA$/a/x", "$$/a/x", "$morva", "Presets/x", "/etc/passwd", "$morva$/$tmp$/x", "$morva$/a/$x", "$mo/va$/x", "$mo/va$/a/x", "",
        "$morva$", "$morva$/", "$morva$/a//b", "$morva$/a\\/b", "$morva$/a/b//", "$morva$/a/b\\", "$morva$/a\tb/c", "$morva$/a/b\tc",
        "$morva$/a/b\x7f", "$morva$/a/\xc2\x85", "$morva$/\xc3\xa9t\xc3\xa9/\xc3\xa9.mvs", "$morva$/a/\xff\xfe", "$root$/etc/passwd",
        "$root$/x", "$morva$/Presets/Pad.mvp",
    };

    ListedPathResolver resolver (folderOf);
    for (int round = 0; round < 2; ++round)
        for (const char* path : paths)
        {
            const auto whole = ServerPath::resolve (juce::String::fromUTF8 (path), folderOf);
            const auto expected = whole.isValid() && ! whole.isFolder ? whole.file.getFullPathName() : juce::String();
            EXPECT_EQ (resolver (path), expected) << "\"" << path << "\", round " << round;
        }
}

// A file list's JSON can carry a NUL ("\u0000") inside a path; the framework's text ends there,
// so the folder and the whole path would each be read short, and differently.
TEST (ListedPathResolver, APathHoldingANulIsRefused)
{
    Kest::Test::ScratchFolder scratch { "kest-listed-nul" };
    const auto library = scratch / "Morva library";
    ListedPathResolver resolver ([library] (const juce::String& variable) { return variable == "$morva$" ? library : juce::File(); });

    using namespace std::string_literals;
    for (const auto& path : { "$morva$/a\0/b"s, "$morva$/a/b\0.mvp"s, "$morva$/a\0"s, "$morva$/a/b/c\0/d"s, "\0$morva$/a/b"s })
        for (int round = 0; round < 2; ++round)
            EXPECT_EQ (resolver (path), "") << juce::String::fromUTF8 (path.data(), (int) path.size()) << ", round " << round;
    EXPECT_EQ (resolver ("$morva$/a/b"), library.getChildFile ("a/b").getFullPathName()) << "the folder stays usable";
}
