// The framework lists folders whose names are not UTF-8 text without reading or writing past a
// string's end. A name on disk is any bytes but "/" and NUL (files copied from other systems keep
// their old encodings); every entry is listed, a well-formed name as it is, any other as text in
// which each byte that begins no valid sequence stands as U+FFFD.
#include <gtest/gtest.h>

#include "modules/platform/TextInput.h"
#include "tests/support/RawFiles.h"
#include "tests/support/ScratchFolder.h"

#include <juce_core/juce_core.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace
{
struct NameCase
{
    const char* what;
    std::string name;  // the bytes on disk
    juce::String text; // how the listing names it
};

const juce::String replacement = juce::String::charToString ((juce::juce_wchar) 0xfffd);

// Each one before and after other text: the framework's copy of a name was sized by the
// characters it decoded, which end early at some of these, and then took every byte.
std::vector<NameCase> nameCases()
{
    const auto r = replacement;
    return {
        { "a lone four-byte lead at the end", "end\xf0", "end" + r },
        { "a lone four-byte lead before text", "\xf0lead first.wav", r + "lead first.wav" },
        { "a three-byte sequence cut short", "euro \xe2\x82", "euro " + r + r },
        { "a cut sequence before text", "\xe2\x82 then text.wav", r + r + " then text.wav" },
        { "a byte that is never UTF-8", "ff\xff.wav", "ff" + r + ".wav" },
        { "an overlong NUL", "nul\xc0\x80 after.wav", "nul" + r + r + " after.wav" },
        { "an overlong slash", "x\xc0\xaf\x80\xff.fxp", "x" + r + r + r + r + ".fxp" },
        { "an overlong three-byte form", "over\xe0\x80\xafx", "over" + r + r + r + "x" },
        { "a surrogate half", "half \xed\xa0\x80.wav", "half " + r + r + r + ".wav" },
        { "a five-byte form", "five\xf8\x88\x80\x80\x80.wav", "five" + r + r + r + r + r + ".wav" },
        { "a six-byte form", "six\xfc\x84\x80\x80\x80\x80", "six" + r + r + r + r + r + r },
        { "past the last code point", "big\xf4\x90\x80\x80", "big" + r + r + r + r },
        { "a lone continuation byte", "cont\x80inued.wav", "cont" + r + "inued.wav" },
        { "lead bytes before the end", "D\xe9j\xe0", "D" + r + "j" + r },
        { "a lead byte before ASCII", "\xe0 la carte.wav", r + " la carte.wav" },
        { "an older system's encoding", "Caf\xe9 R\xe9sum\xe9s.txt", "Caf" + r + " R" + r + "sum" + r + "s.txt" },
        { "well-formed text", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xb9.wav",
          juce::String::fromUTF8 ("caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xb9.wav") },
    };
}

bool isWellFormed (const juce::String& text)
{
    // The bytes the string holds, up to its terminator.
    return Kest::Platform::isWellFormedUtf8 (text.toRawUTF8(), std::strlen (text.toRawUTF8()));
}

/** A folder holding a file and a folder (with a file in it) of each name, and a plain file. */
class FrameworkFileNames : public ::testing::Test
{
protected:
    void SetUp() override
    {
        for (const auto& c : nameCases())
        {
            Kest::Test::writeRawFile (root + "/" + c.name, c.what);
            Kest::Test::writeRawFile (root + "/dir " + c.name + "/inside.txt", c.what);
        }
        Kest::Test::writeRawFile (root + "/plain.txt", "plain");
    }

    Kest::Test::ScratchFolder scratch { "kest-names" };
    juce::File folder = scratch / "names";
    std::string root = folder.getFullPathName().toStdString();
};

std::set<juce::String> namesOf (const juce::Array<juce::File>& files)
{
    std::set<juce::String> names;
    for (const auto& file : files)
        names.insert (file.getFileName());
    return names;
}

std::set<juce::String> expectedNames()
{
    std::set<juce::String> names { "plain.txt" };
    for (const auto& c : nameCases())
    {
        names.insert (c.text);
        names.insert ("dir " + c.text);
    }
    return names;
}
} // namespace

TEST_F (FrameworkFileNames, EveryEntryIsListedAsTextWithinItsString)
{
    const auto expected = expectedNames();

    const auto children = folder.findChildFiles (juce::File::findFilesAndDirectories, false, "*");
    EXPECT_EQ (children.size(), (int) (2 * nameCases().size() + 1)) << "no entry is left out";
    for (const auto& child : children)
        EXPECT_TRUE (isWellFormed (child.getFullPathName())) << child.getFullPathName();
    EXPECT_EQ (namesOf (children), expected);

    juce::Array<juce::File> iterated;
    for (const auto& entry : juce::RangedDirectoryIterator (folder, true, "*", juce::File::findFilesAndDirectories))
        iterated.add (entry.getFile());
    for (const auto& file : iterated)
        EXPECT_TRUE (isWellFormed (file.getFullPathName())) << file.getFullPathName();
    // Each name is found once; the folder whose name is text is entered.
    EXPECT_TRUE (iterated.contains (folder.getChildFile ("plain.txt")));
    const auto text = nameCases().back();
    EXPECT_TRUE (iterated.contains (folder.getChildFile ("dir " + text.text).getChildFile ("inside.txt"))) << text.what;
    for (const auto& c : nameCases())
        EXPECT_EQ (namesOf (iterated).count (c.text), (size_t) 1) << c.what;
}

TEST_F (FrameworkFileNames, DeletingAFolderOfSuchNamesSaysWhetherItWentAndKeepsToIt)
{
    const bool deleted = folder.deleteRecursively();
    EXPECT_EQ (deleted, ! folder.exists()) << "success only when the folder is gone";
    EXPECT_FALSE (folder.getChildFile ("plain.txt").exists()) << "what the framework can reach goes";
    EXPECT_TRUE (scratch.file().isDirectory()) << "nothing outside the folder is touched";
}
