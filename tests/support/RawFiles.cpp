/*
 * Raw POSIX file helpers for tests. They write files, making each missing folder on the way, and
 * read them back as bytes. rawTree walks a folder with the platform tree visitor and maps each
 * file or link, by its relative path, to its content or link target.
 */
#include "tests/support/RawFiles.h"

#include "modules/platform/FileTree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace Kest::Test
{
void writeRawFile (const std::string& path, const std::string& content)
{
    // Starts at index 1 so a leading slash is not taken as an empty folder name. mkdir errors are
    // ignored because most folders already exist.
    for (auto slash = path.find ('/', 1); slash != std::string::npos; slash = path.find ('/', slash + 1))
        ::mkdir (path.substr (0, slash).c_str(), 0755);
    const int fd = ::open (path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    // The gtest ASSERT macros end this void function at once on failure and mark the running test
    // failed.
    ASSERT_GE (fd, 0) << path;
    ASSERT_EQ (::write (fd, content.data(), content.size()), (ssize_t) content.size());
    ::close (fd);
}

std::string readRawFile (const std::string& path)
{
    std::string content;
    const int fd = ::open (path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return "<missing>";
    char buffer[256];
    // Reads 256-byte chunks until end of file. A read error also ends the loop, leaving the bytes
    // read so far.
    for (ssize_t got; (got = ::read (fd, buffer, sizeof (buffer))) > 0;)
        content.append (buffer, (size_t) got);
    ::close (fd);
    return content;
}

std::map<std::string, std::string> rawTree (const std::string& folder)
{
    std::map<std::string, std::string> tree;
    Kest::Platform::visitTree (folder, [&] (const std::string& path, const struct stat& entry)
    {
        // Drops the folder and its slash: for folder "/t", "/t/a/b" becomes "a/b".
        const auto relative = path.substr (folder.size() + 1);
        if (S_ISLNK (entry.st_mode))
        {
            std::vector<char> target (4096);
            const auto length = ::readlink (path.c_str(), target.data(), target.size());
            // A failed readlink (-1) gives "-> " with an empty target. A target is cut off at 4096
            // bytes.
            tree[relative] = "-> " + std::string (target.data(), (size_t) std::max ((ssize_t) 0, length));
        }
        else if (! S_ISDIR (entry.st_mode))
        {
            tree[relative] = readRawFile (path);
        }
    });
    return tree;
}
} // namespace Kest::Test
