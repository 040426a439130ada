#pragma once

// Counts the file-system calls that one thread makes through the C library: what a piece of
// code asks of the disk per file, whichever way it asks. The calls are caught in this test
// binary, which defines the C library's entry points itself and passes each call on.
namespace Kest::Test
{
class FileCallCounter
{
public:
    /** Counts the calls of the calling thread from now until it goes (one at a time per thread). */
    FileCallCounter();
    ~FileCallCounter();
    FileCallCounter (const FileCallCounter&) = delete;
    FileCallCounter& operator= (const FileCallCounter&) = delete;

    int lookups = 0;  // an entry's status or access asked for by path (the stat family, access)
    int removals = 0; // unlink, unlinkat, remove
    int listings = 0; // folders opened for reading their entries (opendir, fdopendir)

private:
    FileCallCounter* previous;
};
} // namespace Kest::Test
