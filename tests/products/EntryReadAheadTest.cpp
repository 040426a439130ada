#include <gtest/gtest.h>

#include "products/EntryReadAhead.h"
#include "tests/support/ScratchFolder.h"

#include <set>
#include <vector>

namespace
{
bool sameStatus (const Kest::Platform::FileStatus& a, const Kest::Platform::FileStatus& b)
{
    return a.exists == b.exists && a.isFile == b.isFile && a.isFolder == b.isFolder && a.size == b.size && a.modifiedMs == b.modifiedMs;
}
} // namespace

// The scan takes the entries in list order, but only of the files it still has to look at: it
// passes over whole blocks (the files of a folder found missing) and over single files. What it
// is given is what it would have read itself; what it is not given it reads itself; and it never
// waits for a block that nobody reads.
TEST (EntryReadAhead, GivesWhatTheScanWouldReadOrLeavesTheFileToIt)
{
    Kest::Test::ScratchFolder scratch { "kest-entry-read-ahead" };
    constexpr size_t blocks = 8;
    std::vector<juce::String> paths;
    for (size_t i = 0; i < blocks * EntryReadAhead::blockSize; ++i)
    {
        const auto file = (scratch / ("folder " + juce::String ((int) (i / 300)))).getChildFile (juce::String ((int) i));
        // Every third file is absent, and one folder is not there at all.
        if (i % 3 != 0 && i / 300 != 5)
        {
            file.getParentDirectory().createDirectory();
            ASSERT_TRUE (file.replaceWithText (juce::String::repeatedString ("x", (int) (i % 50))));
        }
        paths.push_back (i % 97 == 5 ? juce::String() : file.getFullPathName());
    }

    struct Case
    {
        const char* what;
        int threads;
        std::set<size_t> passedBlocks; // blocks the scan needs nothing of
    };
    const Case cases[] { { "the scan alone", 1, {} },
                         { "every block", 4, {} },
                         { "blocks passed over", 3, { 1, 2, 5, 7 } },
                         { "more threads than blocks", 16, { 0 } } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        Kest::Platform::FileStatusReader reader;
        int given = 0;
        {
            EntryReadAhead ahead (paths, c.threads);
            for (size_t index = 0; index < paths.size(); ++index)
            {
                if (c.passedBlocks.count (index / EntryReadAhead::blockSize) > 0 || index % 7 == 0 || paths[index].isEmpty())
                    continue;
                const auto expected = reader.status (paths[index]);
                if (const auto status = ahead.take (index))
                {
                    ++given;
                    EXPECT_TRUE (sameStatus (*status, expected)) << paths[index];
                }
            }
        }
        if (c.threads == 1)
        {
            EXPECT_EQ (given, 0);
        }
    }
}
