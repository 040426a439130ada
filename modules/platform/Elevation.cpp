/*
 * Carries out the elevated side of a file-operation plan and starts that side through pkexec. The
 * unprivileged side serialises a FileOperationPlan with toJson and writePlanFile. The elevated
 * process reads the plan back with readPlanFile, which checks the file's owner and mode before
 * fromJson refuses any unknown operation or path that is not plain. carryOutPlan then applies the
 * operations in order with system calls. Folder deletion goes through deleteFolder and removeTree,
 * and new folders and fresh copies are handed to the user callingUserId names. Elevator::current
 * hands out one process-wide elevator, guarded by a mutex and defaulting to PkexecElevator.
 */
#include "modules/platform/Elevation.h"
#include "modules/platform/TextInput.h"

#include "modules/platform/FileTree.h"
#include "modules/platform/Process.h"

#include <cctype>
#include <cerrno>
#include <csignal>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <mutex>
#include <pwd.h>
#include <set>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace Kest::Platform
{
namespace
{
// Caps both the size fstat reports and the bytes actually read, so a file that grows after the
// check still stops being read at 16 MiB.
constexpr juce::int64 maximumPlanBytes = 16 * 1024 * 1024;
constexpr int stopPollMs = 50; // how often a wait off a worker's thread asks whether to stop

// Builds messages such as "Cannot open /a/b: No such file or directory" from the error number the
// caller captured right after the failing call.
juce::String errorText (const juce::String& what, const juce::String& path, int error)
{
    return what + " " + path + ": " + juce::String::fromUTF8 (std::strerror (error));
}

// Describes the path itself, not a link's target; on failure errno is left as lstat set it, which
// deleteFolder uses to tell a missing path (ENOENT) from other errors.
std::optional<struct stat> statNoFollow (const juce::String& path)
{
    struct stat st {};
    if (::lstat (path.toRawUTF8(), &st) != 0)
        return std::nullopt;
    return st;
}

// Follows symbolic links, so a link to a folder counts as a folder; createFolders uses this to
// accept what is already there.
bool isFolder (const juce::String& path)
{
    struct stat st {};
    return ::stat (path.toRawUTF8(), &st) == 0 && S_ISDIR (st.st_mode);
}

// True only when lstat fails with ENOENT; any other failure, such as denied search rights, counts
// as not gone, so carryOutPlan reports the operation as failed.
bool isGone (const juce::String& path)
{
    struct stat st {};
    return ::lstat (path.toRawUTF8(), &st) != 0 && errno == ENOENT;
}

// "/a/b" gives "/a"; "/a", "/" and a path without a slash give "/", so the recursion in
// createFolders ends at the root, whose parent equals itself.
juce::String parentOf (const juce::String& path)
{
    const auto slash = path.lastIndexOfChar ('/');
    return slash <= 0 ? juce::String ("/") : path.substring (0, slash);
}

// Everything after the last slash; for a plain absolute path that is the final part, which
// removeTree looks up relative to the parent's descriptor.
juce::String nameOf (const juce::String& path)
{
    return path.fromLastOccurrenceOf ("/", false, false);
}

// The canonical path with links, "." and ".." resolved, or nothing when any part is missing;
// isProtectedFolder compares folders in this form so two spellings of one folder match.
std::optional<std::string> resolved (const juce::String& path)
{
    char buffer[PATH_MAX];
    if (::realpath (path.toRawUTF8(), buffer) == nullptr)
        return std::nullopt;
    return std::string (buffer);
}

/** Undoes the octal escapes of /proc/self/mountinfo ("\040" for a blank and so on). */
std::string unescapeMountPath (const std::string& text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i)
    {
        // Only a backslash followed by three digits is an escape; any other backslash is copied as
        // it is. Example: "a\040b" gives 0*64 + 4*8 + 0 = 32, a blank, so "a b".
        if (text[i] == '\\' && i + 3 < text.size() && std::isdigit ((unsigned char) text[i + 1])
            && std::isdigit ((unsigned char) text[i + 2]) && std::isdigit ((unsigned char) text[i + 3]))
        {
            out += (char) ((text[i + 1] - '0') * 64 + (text[i + 2] - '0') * 8 + (text[i + 3] - '0'));
            // Together with the loop's own increment this steps past the backslash and all three
            // digits.
            i += 3;
        }
        else
        {
            out += text[i];
        }
    }
    return out;
}

// Read afresh on every call, so a mount made since the last check is seen.
std::set<std::string> mountPoints()
{
    std::ifstream in ("/proc/self/mountinfo");
    return readMountPoints (in);
}

//==============================================================================
/** What the elevated side makes for the user who asked for it becomes that user's (with the
    user's own group), so that the program can use it afterwards without administrator rights.
    Nothing happens when not running as root for another user. */
void handOverToCallingUser (const juce::String& path, juce::StringArray& errors)
{
    // Only root can give files away; an unprivileged run already creates files as its own user.
    if (::geteuid() != 0)
        return;
    const auto user = callingUserId();
    // Root asking for itself needs no hand-over.
    if (user == 0)
        return;

    // Falls back to a group id equal to the user id when the account has no password entry.
    gid_t group = (gid_t) user;
    if (const auto* entry = ::getpwuid (user))
        group = entry->pw_gid;
    // lchown changes a link itself, never its target; a failure is only recorded and does not make
    // the caller's operation fail.
    if (::lchown (path.toRawUTF8(), user, group) != 0)
        errors.add (errorText ("Cannot hand over", path, errno));
}

bool createFolders (const juce::String& path, juce::StringArray& errors)
{
    // An existing folder, or a link to one, ends the recursion, so only missing parents are
    // created and handed over.
    if (isFolder (path))
        return true;
    const auto parent = parentOf (path);
    // Parents are made first, from the top down; the comparison stops at "/", whose parent is
    // itself.
    if (parent != path && ! createFolders (parent, errors))
        return false;
    if (::mkdir (path.toRawUTF8(), 0755) != 0)
    {
        // Another process may create the folder between the check and mkdir; then success depends
        // only on whether a folder is there now.
        if (errno == EEXIST)
            return isFolder (path);
        errors.add (errorText ("Cannot create", path, errno));
        return false;
    }
    // Only folders this call created are handed over; parents that existed keep their owners.
    handOverToCallingUser (path, errors);
    return isFolder (path);
}

/** Removes `name` in the folder `parent` with everything in it: symbolic links are removed,
    never followed, and folders of another file system are not entered. */
bool removeTree (int parent, const std::string& name, dev_t device, const juce::String& where, juce::StringArray& errors)
{
    // Every lookup is relative to the parent's descriptor and does not follow links, so a link
    // found in the tree is removed as a link and never entered. A missing entry counts as removed.
    struct stat st {};
    if (::fstatat (parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT;

    // Files, links and everything else that is not a folder are unlinked directly.
    if (! S_ISDIR (st.st_mode))
    {
        if (::unlinkat (parent, name.c_str(), 0) == 0 || errno == ENOENT)
            return true;
        errors.add (errorText ("Cannot delete", where, errno));
        return false;
    }

    // `device` is the device of the top folder; a folder on another device is a mount inside the
    // tree, and that branch stops with an error.
    if (st.st_dev != device)
    {
        errors.add ("Not entering another file system: " + where);
        return false;
    }

    // O_NOFOLLOW makes the open fail if the entry became a link after fstatat, so the walk never
    // leaves the tree through a link.
    const int fd = ::openat (parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
    {
        errors.add (errorText ("Cannot open", where, errno));
        return false;
    }

    // Names are collected first, so no entry is removed while the folder is still being listed.
    std::vector<std::string> children;
    if (DIR* dir = ::fdopendir (fd))
    {
        while (auto* entry = ::readdir (dir))
            if (std::strcmp (entry->d_name, ".") != 0 && std::strcmp (entry->d_name, "..") != 0)
                children.emplace_back (entry->d_name);

        bool ok = true;
        // With `&& ok` last, every child is tried even after one fails, so as much as possible is
        // removed and every error is reported.
        for (auto& child : children)
            ok = removeTree (::dirfd (dir), child, device, where + "/" + displayPath (child), errors) && ok;
        ::closedir (dir);
        // A folder with a child left in it is not attempted.
        if (! ok)
            return false;
    }
    else
    {
        ::close (fd);
        // fdopendir failed, so the descriptor is still this code's to close; on success closedir
        // closes it.
        return false;
    }

    // The folder, now empty, is removed last; ENOENT counts as success when something else removed
    // it first.
    if (::unlinkat (parent, name.c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT)
        return true;
    errors.add (errorText ("Cannot delete", where, errno));
    return false;
}

bool deleteFolder (const juce::String& path, juce::StringArray& errors)
{
    // The named path is examined without following links, so a link named in the plan is unlinked,
    // not the folder it leads to.
    const auto st = statNoFollow (path);
    // A path that is already gone counts as deleted.
    if (! st)
        return errno == ENOENT;

    // Only real folders are checked, so a link to a home folder is still removed as a link.
    if (S_ISDIR (st->st_mode) && isProtectedFolder (path))
    {
        errors.add ("Refusing to delete " + path);
        return false;
    }

    // The parent is opened once; removeTree works below this descriptor, with the top folder's
    // st_dev as the device every subfolder must share.
    const int parent = ::open (parentOf (path).toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (parent < 0)
    {
        errors.add (errorText ("Cannot open", parentOf (path), errno));
        return false;
    }
    const bool ok = removeTree (parent, nameOf (path).toStdString(), st->st_dev, path, errors);
    ::close (parent);
    return ok;
}

// Guards installedElevator, which current fills on first use and setCurrent replaces.
std::mutex elevatorLock;
std::shared_ptr<Elevator> installedElevator;
} // namespace

//==============================================================================
bool isPlainAbsolutePath (const juce::String& path)
{
    // Relative paths and paths of PATH_MAX characters or more are refused outright.
    if (! path.startsWithChar ('/') || path.length() >= PATH_MAX || path.containsChar (0))
        return false;
    // The root is the only path allowed to end with a slash.
    if (path == "/")
        return true;
    if (path.endsWithChar ('/'))
        return false;

    // Every part between slashes must be a real name; for "/a/../b" the part ".." is refused.
    for (auto& part : juce::StringArray::fromTokens (path.substring (1), "/", {}))
        if (part.isEmpty() || part == "." || part == "..")
            return false;
    return true;
}

juce::String FileOperationPlan::toJson() const
{
    // Written by hand: every path must come back exactly as it went in (see jsonQuoted).
    juce::StringArray entries;
    for (auto& op : operations)
    {
        // Both deletions share one JSON shape told apart by "folder", and copy and move share
        // "source" and "destination", the shapes fromJson reads back.
        switch (op.kind)
        {
            case FileOperation::Kind::deleteFile:
            case FileOperation::Kind::deleteFolder:
                entries.add ("{\"op\": \"delete\", \"path\": " + jsonQuoted (op.path) + ", \"folder\": "
                             + (op.kind == FileOperation::Kind::deleteFolder ? "true" : "false") + "}");
                break;
            case FileOperation::Kind::createDirectory:
                entries.add ("{\"op\": \"createDirectory\", \"path\": " + jsonQuoted (op.path) + "}");
                break;
            case FileOperation::Kind::copy:
            case FileOperation::Kind::move:
                entries.add (juce::String ("{\"op\": \"") + (op.kind == FileOperation::Kind::copy ? "copy" : "move")
                             + "\", \"source\": " + jsonQuoted (op.path) + ", \"destination\": " + jsonQuoted (op.destination) + "}");
                break;
        }
    }
    // The script travels along only to be read; carryOutPlan never looks at it.
    return "{\"operations\": [" + entries.joinIntoString (", ") + "], \"script\": " + jsonQuoted (script) + "}";
}

std::optional<FileOperationPlan> FileOperationPlan::fromJson (const juce::String& text, juce::String& error)
{
    juce::var root;
    // Text that does not parse, and any JSON that is not an object (an array at the top, say), is
    // refused.
    if (const auto result = parseJson (text, root); result.failed() || ! root.isObject())
    {
        error = "The plan is not a JSON object";
        return std::nullopt;
    }

    // A missing or non-array "operations" refuses the plan; an empty array gives a plan with no
    // operations.
    const auto* list = root["operations"].getArray();
    if (list == nullptr)
    {
        error = "The plan has no operations";
        return std::nullopt;
    }

    // Shared check for every path field: a non-string or a path that fails isPlainAbsolutePath
    // sets `error` and refuses the whole plan.
    auto plainPath = [&error] (const juce::var& value, juce::String& out)
    {
        if (! value.isString() || ! isPlainAbsolutePath (value.toString()))
        {
            error = "Not a plain absolute path: " + value.toString();
            return false;
        }
        out = value.toString();
        return true;
    };

    FileOperationPlan plan;
    plan.script = root["script"].toString();
    // The first bad entry ends parsing, so a plan is either taken whole or not at all.
    for (auto& entry : *list)
    {
        FileOperation op;
        const auto kind = entry["op"].toString();
        if (kind == "delete")
        {
            // The flag must be a JSON boolean; a missing flag or the string "true" is refused, not
            // guessed at.
            if (! entry["folder"].isBool())
            {
                error = "A deletion without its \"folder\" flag";
                return std::nullopt;
            }
            op.kind = (bool) entry["folder"] ? FileOperation::Kind::deleteFolder : FileOperation::Kind::deleteFile;
            if (! plainPath (entry["path"], op.path))
                return std::nullopt;
        }
        else if (kind == "createDirectory")
        {
            op.kind = FileOperation::Kind::createDirectory;
            if (! plainPath (entry["path"], op.path))
                return std::nullopt;
        }
        else if (kind == "copy" || kind == "move")
        {
            op.kind = kind == "copy" ? FileOperation::Kind::copy : FileOperation::Kind::move;
            if (! plainPath (entry["source"], op.path) || ! plainPath (entry["destination"], op.destination))
                return std::nullopt;
        }
        else
        {
            error = "Unknown operation: " + kind;
            return std::nullopt;
        }
        plan.operations.push_back (op);
    }
    return plan;
}

juce::File writePlanFile (const FileOperationPlan& plan, const juce::File& folder, const juce::String& baseName)
{
    const auto text = plan.toJson();
    // Tries "copy.json", then "copy2.json", on up to "copy9999.json"; when every name is taken a
    // default File is returned.
    for (int number = 1; number < 10000; ++number)
    {
        const auto file = folder.getChildFile (baseName + (number == 1 ? juce::String() : juce::String (number)) + ".json");
        // O_CREAT with O_EXCL never opens an existing file and O_NOFOLLOW refuses a link, so the
        // plan goes only into a new file with mode 0600.
        const int fd = ::open (file.getFullPathName().toRawUTF8(), O_CREAT | O_EXCL | O_WRONLY | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0)
        {
            // Only a taken name moves on to the next number; any other open error gives up.
            if (errno == EEXIST)
                continue;
            return {};
        }

        const char* data = text.toRawUTF8();
        auto left = (size_t) text.getNumBytesAsUTF8();
        bool ok = true;
        // write may take fewer bytes than asked, so the loop advances by what was written; EINTR
        // retries, and a zero or failed write ends with failure.
        while (left > 0 && ok)
        {
            const auto written = ::write (fd, data, left);
            if (written < 0 && errno == EINTR)
                continue;
            ok = written > 0;
            if (ok)
            {
                data += written;
                left -= (size_t) written;
            }
        }
        // A failed close counts as a failed write; a file that failed is deleted, not left half
        // written.
        ok = (::close (fd) == 0) && ok;
        if (ok)
            return file;
        file.deleteFile();
        return {};
    }
    return {};
}

std::optional<FileOperationPlan> readPlanFile (const juce::File& file, uid_t callingUser, juce::String& error)
{
    const auto path = file.getFullPathName();
    // O_NOFOLLOW refuses a final link with ELOOP, and O_NONBLOCK keeps the open from hanging on a
    // FIFO, which the check below then refuses as not regular.
    const int fd = ::open (path.toRawUTF8(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
    {
        error = errno == ELOOP ? "The plan is a symbolic link: " + path : errorText ("Cannot open", path, errno);
        return std::nullopt;
    }

    struct stat st {};
    std::optional<FileOperationPlan> plan;
    // Every check uses fstat on the descriptor already open, so the file checked is the file read
    // even if the name is replaced meanwhile. Any group or other permission bit, as in mode 0640,
    // refuses the plan.
    if (::fstat (fd, &st) != 0 || ! S_ISREG (st.st_mode))
        error = "The plan is not a file: " + path;
    else if (st.st_uid != callingUser)
        error = "The plan belongs to another user: " + path;
    else if ((st.st_mode & 077) != 0)
        error = "The plan is open to other users: " + path;
    else if (st.st_size > maximumPlanBytes)
        error = "The plan is too large: " + path;
    else
    {
        std::string text;
        char buffer[65536];
        for (;;)
        {
            const auto got = ::read (fd, buffer, sizeof (buffer));
            if (got < 0 && errno == EINTR)
                continue;
            // Reading stops at end of file, on an error, or before the text would pass the cap;
            // whatever was read is still parsed.
            if (got <= 0 || (juce::int64) (text.size() + (size_t) got) > maximumPlanBytes)
                break;
            text.append (buffer, (size_t) got);
        }
        // fromJson sets `error` when the bytes read are no valid plan.
        plan = FileOperationPlan::fromJson (textFromUtf8 (text.data(), text.size()), error);
    }
    ::close (fd);
    return plan;
}

uid_t callingUserId()
{
    // PKEXEC_UID is read only when running as root; it must be digits up to its end, so "1000"
    // gives 1000 while "1000x" or an empty value falls back to getuid.
    if (::geteuid() == 0)
        if (const char* value = std::getenv ("PKEXEC_UID"); value != nullptr && *value != 0)
        {
            char* end = nullptr;
            const auto uid = std::strtoul (value, &end, 10);
            if (end != nullptr && *end == 0)
                return (uid_t) uid;
        }
    return ::getuid();
}

std::set<std::string> readMountPoints (std::istream& table)
{
    std::set<std::string> points;
    std::string line;
    while (std::getline (table, line))
    {
        // id parent major:minor root mount-point ...
        std::istringstream fields (line);
        std::string id, parent, device, root, point;
        // Lines with fewer than five fields are skipped; from "36 35 98:0 / /mnt/my\040disk rw"
        // the point "/mnt/my disk" is kept.
        if (fields >> id >> parent >> device >> root >> point)
            points.insert (unescapeMountPath (point));
    }
    return points;
}

bool isProtectedFolder (const juce::String& path)
{
    // A path that cannot be resolved is not protected.
    const auto real = resolved (path);
    if (! real)
        return false;
    if (*real == "/")
        return true;

    // The resolved path is looked up among the current mount points.
    if (mountPoints().count (*real) > 0)
        return true;

    // A folder on another device than its parent is a mount root too.
    struct stat self {}, parent {};
    if (::stat (real->c_str(), &self) == 0
        && ::stat (parentOf (juce::String::fromUTF8 (real->c_str())).toRawUTF8(), &parent) == 0
        && self.st_dev != parent.st_dev)
        return true;

    // Every password entry with a home folder is resolved and compared, then $HOME, so a home
    // folder reached through a link still matches.
    bool home = false;
    ::setpwent();
    while (auto* entry = ::getpwent())
        if (entry->pw_dir != nullptr && *entry->pw_dir != 0)
            if (const auto dir = resolved (juce::String::fromUTF8 (entry->pw_dir)); dir && *dir == *real)
                home = true;
    ::endpwent();
    if (const char* env = std::getenv ("HOME"); env != nullptr && *env != 0)
        if (const auto dir = resolved (juce::String::fromUTF8 (env)); dir && *dir == *real)
            home = true;
    return home;
}

int carryOutPlan (const FileOperationPlan& plan, juce::StringArray& errors)
{
    // A deletion or folder creation that did not take effect sets the result to 1 while the loop
    // goes on; a failed copy or move returns 1 at once.
    int result = 0;
    for (auto& op : plan.operations)
    {
        switch (op.kind)
        {
            case FileOperation::Kind::deleteFile:
                if (::unlink (op.path.toRawUTF8()) != 0 && errno != ENOENT)
                    errors.add (errorText ("Cannot delete", op.path, errno));
                // Success is judged by the path being gone, not by unlink's result, so a file that
                // was already missing counts as deleted.
                if (! isGone (op.path))
                    result = 1;
                break;

            case FileOperation::Kind::deleteFolder:
                // deleteFolder's own result is not used; whether the path is gone afterwards
                // decides.
                deleteFolder (op.path, errors);
                if (! isGone (op.path))
                    result = 1;
                break;

            case FileOperation::Kind::createDirectory:
                if (! createFolders (op.path, errors))
                    result = 1;
                break;

            case FileOperation::Kind::copy:
            case FileOperation::Kind::move:
            {
                // Taken before the operation, so a destination file that is replaced keeps its
                // owner; only a file this copy created is handed over.
                const bool existed = statNoFollow (op.destination).has_value();
                const bool ok = op.kind == FileOperation::Kind::copy ? copyRegularFile (op.path, op.destination, errors)
                                                                      : moveFileReplacing (op.path, op.destination, errors);
                // The destination must also exist afterwards; a failing copy or move stops the
                // plan, and later operations are not carried out.
                if (! ok || ! statNoFollow (op.destination))
                    return 1;
                // A new copy is the user's; a moved file keeps its owner.
                if (op.kind == FileOperation::Kind::copy && ! existed)
                    handOverToCallingUser (op.destination, errors);
                break;
            }
        }
    }
    return result;
}

//==============================================================================
std::shared_ptr<Elevator> Elevator::current()
{
    // With nothing installed, the first call creates a PkexecElevator; after setCurrent (nullptr)
    // the next call does the same.
    const std::lock_guard<std::mutex> guard (elevatorLock);
    if (installedElevator == nullptr)
        installedElevator = std::make_shared<PkexecElevator>();
    // A shared_ptr copy is handed out, so a caller's elevator stays alive even if setCurrent
    // replaces it meanwhile.
    return installedElevator;
}

void Elevator::setCurrent (std::shared_ptr<Elevator> elevator)
{
    const std::lock_guard<std::mutex> guard (elevatorLock);
    installedElevator = std::move (elevator);
}

PkexecElevator::PkexecElevator (const juce::File& program) : pkexec (program)
{
    // An empty File means search; the first existing candidate wins, and when neither exists
    // pkexec stays empty and runElevated fails.
    if (pkexec == juce::File())
        for (auto* candidate : { "/usr/bin/pkexec", "/bin/pkexec" })
            if (juce::File (candidate).existsAsFile())
            {
                pkexec = juce::File (candidate);
                break;
            }
}

Elevator::Result PkexecElevator::runElevated (const juce::File& program, const juce::StringArray& arguments,
                                              const std::function<bool()>& shouldStop)
{
    // Checked on every run, so a pkexec removed after construction gives failed.
    if (pkexec == juce::File() || ! pkexec.existsAsFile())
        return { Outcome::failed, -1 };

    // The command is pkexec, the program's full path, then the arguments in order.
    juce::StringArray command { pkexec.getFullPathName(), program.getFullPathName() };
    command.addArray (arguments);

    ChildProcess child;
    if (! child.start (command))
        return { Outcome::failed, -1 };

    // An empty `code` means the wait ended without an exit code; asking shouldStop again tells a
    // stop from a wait that failed.
    const auto code = child.waitForExitOrStop (shouldStop, stopPollMs);
    if (! code && shouldStop && shouldStop())
    {
        // The signal is refused, and the program left to finish, once pkexec runs it as root.
        child.kill (SIGTERM);
        child.detach();
        return { Outcome::stopped, -1 };
    }
    // 127, or no exit code at all, is failed with whatever code there was, and 126 is refused;
    // every other code is the program's own and counts as ran.
    if (! code || *code == 127)
        return { Outcome::failed, code.value_or (-1) };
    if (*code == 126)
        return { Outcome::refused, 126 };
    return { Outcome::ran, *code };
}
} // namespace Kest::Platform
