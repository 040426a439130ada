#include "modules/platform/FileTree.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace Kest::Platform
{
namespace
{
juce::String errorText (const juce::String& what, const juce::String& path, int error)
{
    return what + " " + path + ": " + juce::String::fromUTF8 (std::strerror (error));
}

juce::String parentOf (const juce::String& path)
{
    const auto slash = path.lastIndexOfChar ('/');
    return slash <= 0 ? juce::String ("/") : path.substring (0, slash);
}

/** The names in a folder, "." and ".." left out; false when it cannot be read. */
bool listFolder (const juce::String& folder, std::vector<std::string>& names)
{
    std::unique_ptr<DIR, int (*) (DIR*)> dir (::opendir (folder.toRawUTF8()), ::closedir);
    if (dir == nullptr)
        return false;
    errno = 0;
    while (const auto* entry = ::readdir (dir.get()))
    {
        const std::string name (entry->d_name);
        if (name != "." && name != "..")
            names.push_back (name);
        errno = 0;
    }
    return errno == 0;
}

bool copyLink (const juce::String& source, const juce::String& destination, juce::StringArray& errors)
{
    std::vector<char> target (4096);
    const auto length = ::readlink (source.toRawUTF8(), target.data(), target.size());
    if (length < 0 || (size_t) length >= target.size())
    {
        errors.add (errorText ("Cannot read the link", source, length < 0 ? errno : ENAMETOOLONG));
        return false;
    }
    target[(size_t) length] = 0;

    struct stat st {};
    if (::lstat (destination.toRawUTF8(), &st) == 0)
    {
        if (S_ISDIR (st.st_mode) || ::unlink (destination.toRawUTF8()) != 0)
        {
            errors.add ("Cannot replace " + destination + " by a link");
            return false;
        }
    }

    if (::symlink (target.data(), destination.toRawUTF8()) != 0)
    {
        errors.add (errorText ("Cannot create the link", destination, errno));
        return false;
    }
    return true;
}
} // namespace

bool copyRegularFile (const juce::String& source, const juce::String& destination, juce::StringArray& errors)
{
    const int in = ::open (source.toRawUTF8(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (in < 0)
    {
        errors.add (errorText ("Cannot open", source, errno));
        return false;
    }

    struct stat st {};
    if (::fstat (in, &st) != 0 || ! S_ISREG (st.st_mode))
    {
        errors.add ("Not a file: " + source);
        ::close (in);
        return false;
    }

    auto pattern = (parentOf (destination) + "/.kest-copy-XXXXXX").toStdString();
    const int out = ::mkostemp (pattern.data(), O_CLOEXEC);
    if (out < 0)
    {
        errors.add (errorText ("Cannot write in", parentOf (destination), errno));
        ::close (in);
        return false;
    }

    bool ok = true;
    char buffer[65536];
    for (;;)
    {
        const auto got = ::read (in, buffer, sizeof (buffer));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
        {
            ok = got == 0;
            break;
        }
        for (ssize_t done = 0; done < got && ok;)
        {
            const auto written = ::write (out, buffer + done, (size_t) (got - done));
            if (written < 0 && errno == EINTR)
                continue;
            ok = written > 0;
            done += juce::jmax ((ssize_t) 0, written);
        }
        if (! ok)
            break;
    }

    const timespec times[2] = { st.st_atim, st.st_mtim };
    ok = ok && ::fchmod (out, st.st_mode & 0777) == 0;
    ok = ok && ::futimens (out, times) == 0;
    const int saved = errno;
    ok = (::close (out) == 0) && ok;
    ::close (in);

    if (ok && ::rename (pattern.c_str(), destination.toRawUTF8()) == 0)
        return true;

    errors.add (errorText ("Cannot copy to", destination, ok ? errno : saved));
    ::unlink (pattern.c_str());
    return false;
}

bool moveFileReplacing (const juce::String& source, const juce::String& destination, juce::StringArray& errors)
{
    if (::rename (source.toRawUTF8(), destination.toRawUTF8()) == 0)
        return true;
    if (errno != EXDEV)
    {
        errors.add (errorText ("Cannot move " + source + " to", destination, errno));
        return false;
    }

    // Another file system: files are copied and the source removed; folders are not moved.
    struct stat st {};
    if (::lstat (source.toRawUTF8(), &st) != 0 || ! S_ISREG (st.st_mode))
    {
        errors.add ("Cannot move " + source + " to another file system");
        return false;
    }
    if (! copyRegularFile (source, destination, errors))
        return false;
    if (::unlink (source.toRawUTF8()) != 0)
    {
        errors.add (errorText ("Cannot delete", source, errno));
        return false;
    }
    return true;
}

bool renameWithoutReplacing (const juce::String& source, const juce::String& destination)
{
    return ::renameat2 (AT_FDCWD, source.toRawUTF8(), AT_FDCWD, destination.toRawUTF8(), RENAME_NOREPLACE) == 0;
}

bool haveSameContent (const juce::File& a, const juce::File& b)
{
    if (a.getSize() != b.getSize())
        return false;

    juce::FileInputStream first (a), second (b);
    if (first.failedToOpen() || second.failedToOpen())
        return false;

    juce::HeapBlock<char> bufferA (65536), bufferB (65536);
    for (;;)
    {
        const auto readA = first.read (bufferA, 65536);
        const auto readB = second.read (bufferB, 65536);
        if (readA != readB)
            return false;
        if (readA <= 0)
            return true;
        if (std::memcmp (bufferA, bufferB, (size_t) readA) != 0)
            return false;
    }
}

bool copyTree (const juce::String& source, const juce::String& destination,
               const std::function<bool()>& shouldStop, juce::StringArray& errors)
{
    if (shouldStop && shouldStop())
    {
        errors.add ("Stopped before " + source);
        return false;
    }

    struct stat st {};
    if (::lstat (source.toRawUTF8(), &st) != 0)
    {
        errors.add (errorText ("Cannot read", source, errno));
        return false;
    }

    if (S_ISLNK (st.st_mode))
        return copyLink (source, destination, errors);

    if (S_ISREG (st.st_mode))
    {
        if (! copyRegularFile (source, destination, errors))
            return false;
        if (haveSameContent (juce::File (source), juce::File (destination)))
            return true;
        errors.add ("The copy differs from its source: " + destination);
        return false;
    }

    if (! S_ISDIR (st.st_mode))
    {
        errors.add ("Not a file, folder or link: " + source);
        return false;
    }

    struct stat there {};
    if (::lstat (destination.toRawUTF8(), &there) != 0)
    {
        if (::mkdir (destination.toRawUTF8(), (st.st_mode & 0777) | S_IRWXU) != 0)
        {
            errors.add (errorText ("Cannot create", destination, errno));
            return false;
        }
    }
    else if (! S_ISDIR (there.st_mode))
    {
        errors.add ("Not a folder: " + destination);
        return false;
    }

    std::vector<std::string> names;
    if (! listFolder (source, names))
    {
        errors.add (errorText ("Cannot list", source, errno));
        return false;
    }

    for (const auto& name : names)
    {
        const auto child = juce::String::fromUTF8 (name.c_str());
        if (! copyTree (source + "/" + child, destination + "/" + child, shouldStop, errors))
            return false;
    }
    return true;
}
} // namespace Kest::Platform
