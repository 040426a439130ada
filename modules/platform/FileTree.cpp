#include "modules/platform/FileTree.h"

#include "modules/platform/TextInput.h"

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
juce::String errorText (const juce::String& what, const std::string& path, int error)
{
    return what + " " + displayPath (path) + ": " + juce::String::fromUTF8 (std::strerror (error));
}

bool copyLink (const std::string& source, const std::string& destination, juce::StringArray& errors)
{
    std::vector<char> target (4096);
    const auto length = ::readlink (source.c_str(), target.data(), target.size());
    if (length < 0 || (size_t) length >= target.size())
    {
        errors.add (errorText ("Cannot read the link", source, length < 0 ? errno : ENAMETOOLONG));
        return false;
    }
    target[(size_t) length] = 0;

    struct stat st {};
    if (::lstat (destination.c_str(), &st) == 0)
    {
        if (S_ISDIR (st.st_mode) || ::unlink (destination.c_str()) != 0)
        {
            errors.add ("Cannot replace " + displayPath (destination) + " by a link");
            return false;
        }
    }

    if (::symlink (target.data(), destination.c_str()) != 0)
    {
        errors.add (errorText ("Cannot create the link", destination, errno));
        return false;
    }
    return true;
}
} // namespace

std::string parentOf (const std::string& path)
{
    const auto slash = path.rfind ('/');
    return slash == std::string::npos || slash == 0 ? std::string ("/") : path.substr (0, slash);
}

std::string nameOf (const std::string& path)
{
    const auto slash = path.rfind ('/');
    return slash == std::string::npos ? path : path.substr (slash + 1);
}

bool createFolders (const std::string& folder)
{
    struct stat st {};
    if (folder.empty())
        return false;
    if (::stat (folder.c_str(), &st) == 0)
        return S_ISDIR (st.st_mode);
    if (const auto parent = parentOf (folder); parent != folder && ! createFolders (parent))
        return false;
    return ::mkdir (folder.c_str(), 0777) == 0 || (errno == EEXIST && ::stat (folder.c_str(), &st) == 0 && S_ISDIR (st.st_mode));
}

bool isSymbolicLink (const std::string& path)
{
    struct stat st {};
    return ::lstat (path.c_str(), &st) == 0 && S_ISLNK (st.st_mode);
}

bool isValidUtf8 (const std::string& text)
{
    return displayPath (text).toStdString() == text;
}

juce::String displayPath (const std::string& path)
{
    return textFromUtf8 (path.data(), path.size());
}

bool listFolder (const std::string& folder, std::vector<std::string>& names)
{
    std::unique_ptr<DIR, int (*) (DIR*)> dir (::opendir (folder.c_str()), ::closedir);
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

bool copyRegularFile (const juce::String& source, const juce::String& destination, juce::StringArray& errors)
{
    return copyRegularFile (source.toStdString(), destination.toStdString(), errors);
}

bool copyRegularFile (const std::string& source, const std::string& destination, juce::StringArray& errors)
{
    const int in = ::open (source.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (in < 0)
    {
        errors.add (errorText ("Cannot open", source, errno));
        return false;
    }

    struct stat st {};
    if (::fstat (in, &st) != 0 || ! S_ISREG (st.st_mode))
    {
        errors.add ("Not a file: " + displayPath (source));
        ::close (in);
        return false;
    }

    auto pattern = parentOf (destination) + "/.kest-copy-XXXXXX";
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

    if (ok && ::rename (pattern.c_str(), destination.c_str()) == 0)
        return true;

    errors.add (errorText ("Cannot copy to", destination, ok ? errno : saved));
    ::unlink (pattern.c_str());
    return false;
}

bool moveFileReplacing (const juce::String& source, const juce::String& destination, juce::StringArray& errors)
{
    return moveFileReplacing (source.toStdString(), destination.toStdString(), errors);
}

bool moveFileReplacing (const std::string& source, const std::string& destination, juce::StringArray& errors)
{
    if (::rename (source.c_str(), destination.c_str()) == 0)
        return true;
    if (errno != EXDEV)
    {
        errors.add (errorText ("Cannot move " + displayPath (source) + " to", destination, errno));
        return false;
    }

    // Another file system: files are copied and the source removed; folders are not moved.
    struct stat st {};
    if (::lstat (source.c_str(), &st) != 0 || ! S_ISREG (st.st_mode))
    {
        errors.add ("Cannot move " + displayPath (source) + " to another file system");
        return false;
    }
    if (! copyRegularFile (source, destination, errors))
        return false;
    if (::unlink (source.c_str()) != 0)
    {
        errors.add (errorText ("Cannot delete", source, errno));
        return false;
    }
    return true;
}

bool renameWithoutReplacing (const juce::String& source, const juce::String& destination)
{
    return renameWithoutReplacing (source.toStdString(), destination.toStdString());
}

bool renameWithoutReplacing (const std::string& source, const std::string& destination)
{
    return ::renameat2 (AT_FDCWD, source.c_str(), AT_FDCWD, destination.c_str(), RENAME_NOREPLACE) == 0;
}

bool haveSameContent (const juce::File& a, const juce::File& b)
{
    return haveSameContent (a.getFullPathName().toStdString(), b.getFullPathName().toStdString());
}

bool haveSameContent (const std::string& a, const std::string& b)
{
    const int first = ::open (a.c_str(), O_RDONLY | O_CLOEXEC);
    const int second = ::open (b.c_str(), O_RDONLY | O_CLOEXEC);
    bool same = first >= 0 && second >= 0;
    std::vector<char> bufferA (65536), bufferB (65536);
    while (same)
    {
        const auto readA = ::read (first, bufferA.data(), bufferA.size());
        ssize_t readB = 0;
        // The second file is read to the same length, however its reads come back.
        while (readA > 0 && readB < readA)
        {
            const auto got = ::read (second, bufferB.data() + readB, (size_t) (readA - readB));
            if (got <= 0)
                break;
            readB += got;
        }
        if (readA == 0)
        {
            char extra;
            same = ::read (second, &extra, 1) == 0;
            break;
        }
        same = readA > 0 && readA == readB && std::memcmp (bufferA.data(), bufferB.data(), (size_t) readA) == 0;
    }
    if (first >= 0)
        ::close (first);
    if (second >= 0)
        ::close (second);
    return same;
}

bool copyTree (const juce::String& source, const juce::String& destination,
               const std::function<bool()>& shouldStop, juce::StringArray& errors)
{
    return copyTree (source.toStdString(), destination.toStdString(), shouldStop, errors);
}

bool copyTree (const std::string& source, const std::string& destination,
               const std::function<bool()>& shouldStop, juce::StringArray& errors)
{
    if (shouldStop && shouldStop())
    {
        errors.add ("Stopped before " + displayPath (source));
        return false;
    }

    struct stat st {};
    if (::lstat (source.c_str(), &st) != 0)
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
        if (haveSameContent (source, destination))
            return true;
        errors.add ("The copy differs from its source: " + displayPath (destination));
        return false;
    }

    if (! S_ISDIR (st.st_mode))
    {
        errors.add ("Not a file, folder or link: " + displayPath (source));
        return false;
    }

    struct stat there {};
    if (::lstat (destination.c_str(), &there) != 0)
    {
        if (::mkdir (destination.c_str(), (st.st_mode & 0777) | S_IRWXU) != 0)
        {
            errors.add (errorText ("Cannot create", destination, errno));
            return false;
        }
    }
    else if (! S_ISDIR (there.st_mode))
    {
        errors.add ("Not a folder: " + displayPath (destination));
        return false;
    }

    std::vector<std::string> names;
    if (! listFolder (source, names))
    {
        errors.add (errorText ("Cannot list", source, errno));
        return false;
    }

    // Names go on as the file system holds them: one that is no valid text is still a name.
    for (const auto& name : names)
        if (! copyTree (source + "/" + name, destination + "/" + name, shouldStop, errors))
            return false;
    return true;
}

bool removeTree (const std::string& path, juce::StringArray& errors)
{
    struct stat st {};
    if (::lstat (path.c_str(), &st) != 0)
    {
        if (errno == ENOENT)
            return true;
        errors.add (errorText ("Cannot read", path, errno));
        return false;
    }

    if (S_ISDIR (st.st_mode))
    {
        std::vector<std::string> names;
        if (! listFolder (path, names))
        {
            errors.add (errorText ("Cannot list", path, errno));
            return false;
        }
        bool ok = true;
        for (const auto& name : names)
            ok = removeTree (path + "/" + name, errors) && ok;
        if (! ok)
            return false;
        if (::rmdir (path.c_str()) != 0)
        {
            errors.add (errorText ("Cannot delete", path, errno));
            return false;
        }
        return true;
    }

    if (::unlink (path.c_str()) != 0)
    {
        errors.add (errorText ("Cannot delete", path, errno));
        return false;
    }
    return true;
}

void visitTree (const std::string& folder, const std::function<void (const std::string& path, const struct stat& entry)>& visit)
{
    std::vector<std::string> names;
    if (! listFolder (folder, names))
        return;
    for (const auto& name : names)
    {
        const auto path = folder + "/" + name;
        struct stat st {};
        if (::lstat (path.c_str(), &st) != 0)
            continue;
        visit (path, st);
        if (S_ISDIR (st.st_mode))
            visitTree (path, visit);
    }
}

std::vector<std::string> filesBelow (const std::string& folder)
{
    std::vector<std::string> files;
    visitTree (folder, [&files] (const std::string& path, const struct stat& entry)
    {
        struct stat target {};
        if (S_ISREG (entry.st_mode) || (S_ISLNK (entry.st_mode) && ::stat (path.c_str(), &target) == 0 && S_ISREG (target.st_mode)))
            files.push_back (path);
    });
    return files;
}
} // namespace Kest::Platform
