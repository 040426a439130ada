/*
 * Reads a file's permission bits through stat, following symbolic links.
 */
#include "tests/support/FileMode.h"

#include <sys/stat.h>

namespace Kest::Test
{
int fileMode (const juce::File& file)
{
    struct stat st {};
    if (::stat (file.getFullPathName().toRawUTF8(), &st) != 0)
        return -1;
    // The mask drops the file type bits, so a regular file with mode 0100640 gives 0640.
    return (int) (st.st_mode & 07777);
}
} // namespace Kest::Test
