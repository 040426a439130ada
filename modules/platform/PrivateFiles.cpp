/*
 * Writes a private file in place: the file is opened with O_NOFOLLOW and mode 0600, its
 * permissions are forced to 0600, and the bytes are written from offset 0 before the file is cut
 * to the new length.
 */
#include "modules/platform/PrivateFiles.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Kest::Platform
{
bool overwritePrivateFile (const juce::File& file, const void* data, size_t size)
{
    if (file == juce::File())
        return false;

    const int fd = ::open (file.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;

    bool ok = ::fchmod (fd, 0600) == 0;
    const auto* bytes = static_cast<const char*> (data);
    size_t done = 0;
    // pwrite at an explicit offset retries EINTR and stops on any other failure; a zero-length
    // write also counts as failure so the loop cannot spin. The truncate afterwards drops the tail
    // of a longer old file, e.g. 10 new bytes over 30 old ones.
    while (ok && done < size)
    {
        const auto written = ::pwrite (fd, bytes + done, size - done, (off_t) done);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            ok = false;
        else
            done += (size_t) written;
    }
    if (ok)
        ok = ::ftruncate (fd, (off_t) size) == 0;
    if (::close (fd) != 0)
        ok = false;
    return ok;
}

bool overwritePrivateFile (const juce::File& file, const juce::String& text)
{
    return overwritePrivateFile (file, text.toRawUTF8(), text.getNumBytesAsUTF8());
}
} // namespace Kest::Platform
