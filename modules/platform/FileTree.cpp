#include "modules/platform/FileTree.h"

#include "modules/platform/AtomicFile.h"
#include "modules/platform/BoundedRead.h"
#include "modules/platform/TextInput.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <random>
#include <set>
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

/** Keeps the error number of a failure in `first` unless an earlier one is kept there. */
void noteError (int& first, int error)
{
    if (first == 0)
        first = error;
}

/** The name of a copy's new file before it takes its own: this and six letters or digits. */
constexpr const char* partialCopyPrefix = ".kest-copy-";

/** The record of the partial copies this program makes: the new file of each copy is noted in
    it before the file is made, so that what a copy ended with its process left behind can be
    told from a file of the user's that only has such a name. The note is written, not synced:
    it outlives the process as the copy does, and a copy the system lost the note of (a power
    cut) is only left where it is. Each entry is
    "+<path>" when a copy begins or "-<path>" when it has ended, closed by a NUL (a path holds
    none). The record is written anew, holding only the copies still open, whenever this
    process has no copy running, so that it stays small. */
class PartialCopyRecord
{
public:
    void setFile (const std::string& path)
    {
        const std::lock_guard<std::mutex> guard (lock);
        file = path;
    }

    std::string getFile()
    {
        const std::lock_guard<std::mutex> guard (lock);
        return file;
    }

    /** Notes that a copy is about to make `path`. False when that could not be recorded. */
    bool begin (const std::string& path)
    {
        const std::lock_guard<std::mutex> guard (lock);
        if (file.empty())
            return false;
        if (! append ("+" + path))
            return false;
        running.insert (path);
        return true;
    }

    /** Notes that the copy that made `path` has ended: its file is gone or has its own name. */
    void end (const std::string& path)
    {
        const std::lock_guard<std::mutex> guard (lock);
        running.erase (path);
        // The ended path leaves the record whatever is there now: a copy's file that was renamed
        // or removed is gone, and a file that held the name before the copy could make it is
        // not the program's.
        if (running.empty() || size() > compactAbove)
            rewrite (openEntries(), { path });
        else
            append ("-" + path);
    }

    /** Removes the partial copies directly in `folder` that the record names and that no copy of
        this process is making: regular files only. */
    void removeLeftIn (const std::string& folder)
    {
        const std::lock_guard<std::mutex> guard (lock);
        if (file.empty())
            return;
        struct stat place {};
        if (::stat (folder.c_str(), &place) != 0 || ! S_ISDIR (place.st_mode))
            return;

        std::set<std::string> removed;
        for (const auto& path : openEntries())
        {
            struct stat parent {}, entry {};
            if (running.count (path) > 0 || ! isPartialCopyName (nameOf (path)) || ::stat (parentOf (path).c_str(), &parent) != 0
                || parent.st_dev != place.st_dev || parent.st_ino != place.st_ino)
                continue;
            if (::lstat (path.c_str(), &entry) == 0 && S_ISREG (entry.st_mode))
                ::unlink (path.c_str());
            if (::lstat (path.c_str(), &entry) != 0 && errno == ENOENT)
                removed.insert (path);
        }
        if (! removed.empty())
            rewrite (openEntries(), removed);
    }

private:
    static constexpr off_t compactAbove = 64 * 1024;

    off_t size() const
    {
        struct stat st {};
        return ::lstat (file.c_str(), &st) == 0 ? st.st_size : 0;
    }

    bool append (const std::string& entry)
    {
        // Never through a link: the record is a file of the data folder's own.
        const int fd = ::open (file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0)
            return false;
        const std::string bytes = entry + '\0';
        const bool ok = ::write (fd, bytes.data(), bytes.size()) == (ssize_t) bytes.size();
        return (::close (fd) == 0) && ok;
    }

    /** The paths the record names as begun and not ended, in the order they began. */
    std::vector<std::string> openEntries() const
    {
        std::vector<std::string> open;
        const int fd = ::open (file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            return open;
        std::string bytes;
        char buffer[8192];
        for (ssize_t got; (got = ::read (fd, buffer, sizeof (buffer))) != 0;)
        {
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0)
                break;
            bytes.append (buffer, (size_t) got);
        }
        ::close (fd);

        // An entry cut short by the end of a process is no entry.
        for (size_t start = 0, end; (end = bytes.find ('\0', start)) != std::string::npos; start = end + 1)
        {
            if (end - start < 2)
                continue;
            const auto path = bytes.substr (start + 1, end - start - 1);
            if (bytes[start] == '+')
                open.push_back (path);
            else if (bytes[start] == '-')
                open.erase (std::remove (open.begin(), open.end(), path), open.end());
        }
        return open;
    }

    /** Writes the record anew with the copies running and those that ended processes left and
        are still there, less `removed`. A record that cannot be written anew stays whole as it
        was: it names no copy less than it should, only ended ones more, whose files are gone or
        have their own names by now. */
    void rewrite (const std::vector<std::string>& open, const std::set<std::string>& removed)
    {
        std::string bytes;
        for (const auto& path : open)
        {
            struct stat st {};
            if (removed.count (path) == 0 && (running.count (path) > 0 || ::lstat (path.c_str(), &st) == 0))
                bytes += "+" + path + '\0';
        }
        // With no copy open the record is emptied where it is: that needs no room on the disk,
        // and a record cut to nothing names no copy, which is then the truth.
        bool written = true;
        if (bytes.empty())
        {
            const int fd = ::open (file.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
            written = fd >= 0 ? ::ftruncate (fd, 0) == 0 : errno == ENOENT;
            const int error = errno;
            if (fd >= 0)
                ::close (fd);
            errno = error;
        }
        else
        {
            written = replaceEntryAtomically (juce::File (juce::String::fromUTF8 (file.c_str())), bytes.data(), bytes.size(), 0600);
        }
        if (! written)
            reportUnwrittenFile (errorText ("Could not save", file, errno));
    }

    std::mutex lock;
    std::string file;
    std::set<std::string> running;
};

PartialCopyRecord& partialCopyRecord()
{
    static PartialCopyRecord record;
    return record;
}

/** A name for a copy's new file that nothing has in `folder` yet, noted in the record before
    the file is made. */
class PartialCopy
{
public:
    explicit PartialCopy (const std::string& folder)
    {
        static const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
        thread_local std::mt19937 random { std::random_device {}() };
        std::uniform_int_distribution<size_t> pick (0, sizeof (letters) - 2);
        for (int attempt = 0; attempt < 100 && fd < 0; ++attempt)
        {
            auto name = std::string (partialCopyPrefix);
            for (int i = 0; i < 6; ++i)
                name += letters[pick (random)];
            path = folder + "/" + name;
            recorded = partialCopyRecord().begin (path);
            fd = ::open (path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            error = errno;
            if (fd < 0)
                forget();
            if (fd < 0 && error != EEXIST)
                break;
        }
    }

    /** Ends the record of the file once it is gone or has its own name. */
    ~PartialCopy() { forget(); }

    void forget()
    {
        if (recorded)
            partialCopyRecord().end (path);
        recorded = false;
    }

    PartialCopy (const PartialCopy&) = delete;
    PartialCopy& operator= (const PartialCopy&) = delete;

    std::string path;
    int fd = -1;
    int error = 0;

private:
    bool recorded = false;
};

/** A chunk of copying or comparing: up to 1 MiB, no more than the file needs. */
size_t chunkFor (off_t size)
{
    return (size_t) juce::jlimit<off_t> (4096, 1 << 20, size);
}

enum class Written
{
    done,
    failed,
    stopped,
    occupied // something has the destination's name, and the copy was not to replace it
};

/** Puts `temporary` in the place of `destination`: replacing what is there, or only where
    nothing has that name. */
Written takeName (const std::string& temporary, const std::string& destination, bool replace)
{
    if (replace)
        return ::rename (temporary.c_str(), destination.c_str()) == 0 ? Written::done : Written::failed;

    if (::renameat2 (AT_FDCWD, temporary.c_str(), AT_FDCWD, destination.c_str(), RENAME_NOREPLACE) == 0)
        return Written::done;
    if (errno == EEXIST)
        return Written::occupied;
    if (errno != EINVAL && errno != ENOSYS)
        return Written::failed;

    // A file system that cannot rename without replacing: a hard link takes the name only where
    // it is free, and where links cannot be made either the name is looked at first.
    if (::link (temporary.c_str(), destination.c_str()) == 0)
        return ::unlink (temporary.c_str()) == 0 ? Written::done : Written::failed;
    if (errno == EEXIST)
        return Written::occupied;
    struct stat st {};
    if (::lstat (destination.c_str(), &st) == 0)
        return Written::occupied;
    return ::rename (temporary.c_str(), destination.c_str()) == 0 ? Written::done : Written::failed;
}

/** Copies a regular file (not a link) through a new file beside `destination` that then takes
    its name (takeName), keeping the source's permissions and times. `shouldStop` is asked
    between chunks; a stopped or failed copy leaves nothing of itself. The error number of a
    failure goes to `error` (see noteError). */
Written writeCopy (const std::string& source, const std::string& destination, bool replace,
                   const std::function<bool()>& shouldStop, const std::function<void (juce::int64)>& onBytes,
                   juce::StringArray& errors, int& error)
{
    const int in = ::open (source.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (in < 0)
    {
        noteError (error, errno);
        errors.add (errorText ("Cannot open", source, errno));
        return Written::failed;
    }

    struct stat st {};
    if (::fstat (in, &st) != 0 || ! S_ISREG (st.st_mode))
    {
        errors.add ("Not a file: " + displayPath (source));
        ::close (in);
        return Written::failed;
    }

    const PartialCopy partial (parentOf (destination));
    const auto& pattern = partial.path;
    const int out = partial.fd;
    if (out < 0)
    {
        noteError (error, partial.error);
        errors.add (errorText ("Cannot write in", parentOf (destination), partial.error));
        ::close (in);
        return Written::failed;
    }

    bool ok = true, stopped = false;
    const auto chunk = chunkFor (st.st_size);
    const std::unique_ptr<char[]> buffer (new char[chunk]);
    for (;;)
    {
        if (shouldStop && shouldStop())
        {
            stopped = true;
            break;
        }
        const auto got = ::read (in, buffer.get(), chunk);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
        {
            ok = got == 0;
            break;
        }
        for (ssize_t done = 0; done < got && ok;)
        {
            const auto written = ::write (out, buffer.get() + done, (size_t) (got - done));
            if (written < 0 && errno == EINTR)
                continue;
            ok = written > 0;
            done += juce::jmax ((ssize_t) 0, written);
        }
        if (! ok)
            break;
        if (onBytes)
            onBytes ((juce::int64) got);
    }

    const timespec times[2] = { st.st_atim, st.st_mtim };
    ok = ok && ! stopped && ::fchmod (out, st.st_mode & 0777) == 0;
    ok = ok && ::futimens (out, times) == 0;
    const int saved = errno;
    ok = (::close (out) == 0) && ok;
    ::close (in);

    if (stopped)
    {
        ::unlink (pattern.c_str());
        errors.add ("Stopped while copying " + displayPath (source));
        return Written::stopped;
    }

    auto result = ok ? takeName (pattern, destination, replace) : Written::failed;
    if (result == Written::done)
        return result;

    if (result == Written::occupied)
    {
        errors.add ("Already there: " + displayPath (destination));
    }
    else
    {
        const auto failure = ok ? errno : saved;
        noteError (error, failure);
        errors.add (errorText ("Cannot copy to", destination, failure));
    }
    ::unlink (pattern.c_str());
    return result;
}

enum class Comparison
{
    same,
    different,
    stopped
};

/** Compares two files byte for byte, asking `shouldStop` (may be empty) between chunks. A file
    that cannot be read is different. */
Comparison compareContent (const std::string& a, const std::string& b, const std::function<bool()>& shouldStop)
{
    const int first = ::open (a.c_str(), O_RDONLY | O_CLOEXEC);
    const int second = ::open (b.c_str(), O_RDONLY | O_CLOEXEC);
    auto result = first >= 0 && second >= 0 ? Comparison::same : Comparison::different;
    struct stat st {};
    const auto chunk = chunkFor (first >= 0 && ::fstat (first, &st) == 0 ? st.st_size : 0);
    const std::unique_ptr<char[]> bufferA (new char[chunk]), bufferB (new char[chunk]);
    while (result == Comparison::same)
    {
        if (shouldStop && shouldStop())
        {
            result = Comparison::stopped;
            break;
        }
        const auto readA = ::read (first, bufferA.get(), chunk);
        ssize_t readB = 0;
        // The second file is read to the same length, however its reads come back.
        while (readA > 0 && readB < readA)
        {
            const auto got = ::read (second, bufferB.get() + readB, (size_t) (readA - readB));
            if (got <= 0)
                break;
            readB += got;
        }
        if (readA == 0)
        {
            char extra;
            if (::read (second, &extra, 1) != 0)
                result = Comparison::different;
            break;
        }
        if (! (readA > 0 && readA == readB && std::memcmp (bufferA.get(), bufferB.get(), (size_t) readA) == 0))
            result = Comparison::different;
    }
    if (first >= 0)
        ::close (first);
    if (second >= 0)
        ::close (second);
    return result;
}

/** The target text of a link; false when it cannot be read. */
bool readLink (const std::string& path, std::string& target)
{
    std::vector<char> text (4096);
    const auto length = ::readlink (path.c_str(), text.data(), text.size());
    if (length < 0 || (size_t) length >= text.size())
    {
        errno = length < 0 ? errno : ENAMETOOLONG;
        return false;
    }
    target.assign (text.data(), (size_t) length);
    return true;
}

/** Makes a link at `destination` (where nothing is) with the same target text as `source`. */
bool copyLink (const std::string& source, const std::string& destination, juce::StringArray& errors, int& error)
{
    std::string target;
    if (! readLink (source, target))
    {
        noteError (error, errno);
        errors.add (errorText ("Cannot read the link", source, errno));
        return false;
    }
    if (::symlink (target.c_str(), destination.c_str()) != 0)
    {
        noteError (error, errno);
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

std::string outermostMissingFolder (const std::string& folder)
{
    std::string missing;
    struct stat st {};
    for (auto path = folder; ! path.empty() && ::lstat (path.c_str(), &st) != 0 && errno == ENOENT;)
    {
        missing = path;
        const auto parent = parentOf (path);
        if (parent == path)
            break;
        path = parent;
    }
    return missing;
}

bool removeEmptyFolders (const std::string& folder)
{
    struct stat st {};
    if (::lstat (folder.c_str(), &st) != 0)
        return errno == ENOENT;
    if (! S_ISDIR (st.st_mode))
        return false;

    std::vector<std::string> names;
    if (listFolder (folder, names))
        for (const auto& name : names)
            if (struct stat entry {}; ::lstat ((folder + "/" + name).c_str(), &entry) == 0 && S_ISDIR (entry.st_mode))
                removeEmptyFolders (folder + "/" + name);
    return ::rmdir (folder.c_str()) == 0;
}

bool isSymbolicLink (const std::string& path)
{
    struct stat st {};
    return ::lstat (path.c_str(), &st) == 0 && S_ISLNK (st.st_mode);
}

bool isPartialCopyName (const std::string& name)
{
    const std::string prefix (partialCopyPrefix);
    if (name.size() != prefix.size() + 6 || name.compare (0, prefix.size(), prefix) != 0)
        return false;
    return std::all_of (name.begin() + (std::ptrdiff_t) prefix.size(), name.end(),
                        [] (char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); });
}

void setPartialCopyRecord (const juce::File& record)
{
    partialCopyRecord().setFile (record == juce::File() ? std::string() : record.getFullPathName().toStdString());
}

juce::File partialCopyRecordFile()
{
    const auto file = partialCopyRecord().getFile();
    return file.empty() ? juce::File() : juce::File (juce::String::fromUTF8 (file.c_str()));
}

void removePartialCopies (const std::string& folder)
{
    partialCopyRecord().removeLeftIn (folder);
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
    int error = 0;
    return writeCopy (source, destination, true, {}, {}, errors, error) == Written::done;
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
    return compareContent (a, b, {}) == Comparison::same;
}

bool copyTree (const juce::String& source, const juce::String& destination,
               const std::function<bool()>& shouldStop, juce::StringArray& errors)
{
    return copyTree (source.toStdString(), destination.toStdString(), shouldStop, errors);
}

bool copyTree (const std::string& source, const std::string& destination,
               const std::function<bool()>& shouldStop, juce::StringArray& errors)
{
    TreeCopy copy;
    copy.shouldStop = shouldStop;
    return copyTree (source, destination, copy, errors);
}

bool copyTree (const std::string& source, const std::string& destination, TreeCopy& copy, juce::StringArray& errors)
{
    if (copy.shouldStop && copy.shouldStop())
    {
        errors.add ("Stopped before " + displayPath (source));
        return false;
    }

    struct stat st {};
    if (::lstat (source.c_str(), &st) != 0)
    {
        noteError (copy.error, errno);
        errors.add (errorText ("Cannot read", source, errno));
        return false;
    }

    struct stat there {};
    const bool occupied = ::lstat (destination.c_str(), &there) == 0;
    if (! occupied && errno != ENOENT)
    {
        noteError (copy.error, errno);
        errors.add (errorText ("Cannot read", destination, errno));
        return false;
    }

    const auto broughtIn = [&]
    {
        struct stat made {};
        if (::lstat (destination.c_str(), &made) != 0)
        {
            noteError (copy.error, errno);
            errors.add (errorText ("Cannot read", destination, errno));
            return false;
        }
        copy.brought.push_back ({ source, (juce::int64) st.st_size,
                                  (juce::int64) st.st_mtim.tv_sec * 1000000000 + (juce::int64) st.st_mtim.tv_nsec,
                                  S_ISLNK (st.st_mode), (juce::int64) made.st_size });
        return true;
    };

    const auto inTheWay = [&]
    {
        copy.conflict = destination;
        errors.add ("Something different is already at " + displayPath (destination));
        return false;
    };

    if (S_ISLNK (st.st_mode))
    {
        if (occupied)
        {
            std::string mine, theirs;
            if (S_ISLNK (there.st_mode) && readLink (source, mine) && readLink (destination, theirs) && mine == theirs)
                return broughtIn();
            return inTheWay();
        }
        if (! copyLink (source, destination, errors, copy.error))
            return false;
        copy.created.push_back (destination);
        return broughtIn();
    }

    if (S_ISREG (st.st_mode))
    {
        if (occupied)
        {
            if (! S_ISREG (there.st_mode) || there.st_size != st.st_size)
                return inTheWay();
            const auto comparison = compareContent (source, destination, copy.shouldStop);
            if (comparison == Comparison::stopped)
            {
                errors.add ("Stopped while comparing " + displayPath (source));
                return false;
            }
            if (comparison == Comparison::different)
                return inTheWay();
            if (copy.onBytes)
                copy.onBytes ((juce::int64) st.st_size);
            return broughtIn();
        }

        const auto written = writeCopy (source, destination, false, copy.shouldStop, copy.onBytes, errors, copy.error);
        if (written == Written::occupied)
            return inTheWay();
        if (written != Written::done)
            return false;
        copy.created.push_back (destination);

        const auto comparison = compareContent (source, destination, copy.shouldStop);
        if (comparison == Comparison::same)
            return broughtIn();
        errors.add (comparison == Comparison::stopped ? "Stopped while comparing " + displayPath (source)
                                                      : "The copy differs from its source: " + displayPath (destination));
        return false;
    }

    if (! S_ISDIR (st.st_mode))
    {
        errors.add ("Not a file, folder or link: " + displayPath (source));
        return false;
    }

    if (! occupied)
    {
        if (::mkdir (destination.c_str(), (st.st_mode & 0777) | S_IRWXU) != 0)
        {
            noteError (copy.error, errno);
            errors.add (errorText ("Cannot create", destination, errno));
            return false;
        }
        copy.created.push_back (destination);
    }
    else if (! S_ISDIR (there.st_mode))
    {
        return inTheWay();
    }
    else if (copy.removePartialCopies)
    {
        removePartialCopies (destination);
    }

    std::vector<std::string> names;
    if (! listFolder (source, names))
    {
        noteError (copy.error, errno);
        errors.add (errorText ("Cannot list", source, errno));
        return false;
    }

    // Names go on as the file system holds them: one that is no valid text is still a name.
    for (const auto& name : names)
        if (! copyTree (source + "/" + name, destination + "/" + name, copy, errors))
            return false;
    return true;
}

bool removeCopied (const TreeCopy& copy, juce::StringArray& errors)
{
    bool ok = true;
    for (auto made = copy.created.rbegin(); made != copy.created.rend(); ++made)
    {
        struct stat st {};
        if (::lstat (made->c_str(), &st) != 0)
            continue;
        if ((S_ISDIR (st.st_mode) ? ::rmdir (made->c_str()) : ::unlink (made->c_str())) != 0)
        {
            errors.add (errorText ("Cannot delete", *made, errno));
            ok = false;
        }
    }
    return ok;
}

bool flushFileSystem (const std::string& path, juce::StringArray& errors)
{
    const int fd = ::open (path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
    {
        errors.add (errorText ("Cannot open", path, errno));
        return false;
    }
    const bool flushed = ::syncfs (fd) == 0;
    if (! flushed)
        errors.add (errorText ("Cannot write to the disk of", path, errno));
    ::close (fd);
    return flushed;
}

bool renameMissingEntries (const std::string& from, const std::string& into, juce::StringArray& errors,
                           const std::function<bool (const std::string& name)>& wanted)
{
    std::vector<std::string> names;
    if (! listFolder (from, names))
    {
        errors.add (errorText ("Cannot list", from, errno));
        return false;
    }

    bool ok = true, renamedAny = false;
    for (const auto& name : names)
    {
        if (wanted && ! wanted (name))
            continue;
        const auto source = from + "/" + name;
        const auto destination = into + "/" + name;
        if (renameWithoutReplacing (source, destination))
            renamedAny = true;
        else if (errno != EEXIST) // something of that name there is what that entry left
        {
            errors.add (errorText ("Cannot move " + displayPath (source) + " to", destination, errno));
            ok = false;
        }
    }
    return (! renamedAny || flushFileSystem (into, errors)) && ok;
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
