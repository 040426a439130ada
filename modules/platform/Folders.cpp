/*
 * Finds the folders the program keeps and looks for things in, each through fromEnvironment so
 * that a non-empty environment variable replaces the default location. The desktop is taken from
 * the user's folder settings file, read as a shell would read it. Private folders are made with a
 * restrictive mode, and whyNotOwnPrivateFolder checks and repairs one through an opened
 * descriptor. The per-run temporary folder is a function-local PrivateTemp, made on the first call
 * to privateTempFolder and removed at normal exit. userTempFolder prefers the lasting "tmp" folder
 * in the data folder and falls back to that per-run folder.
 */
#include "modules/platform/Folders.h"
#include "modules/platform/LastingTempFolder.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Kest::Platform
{
namespace
{
// An unset or empty variable gives the fallback, so KEST_DATA_DIR="" behaves as if it were not
// set; the value is read as UTF-8.
juce::File fromEnvironment (const char* variable, const juce::File& fallback)
{
    if (const char* value = std::getenv (variable); value != nullptr && *value != 0)
        return juce::File (juce::String::fromUTF8 (value));
    return fallback;
}

/** The value of a line of the user's folder settings: the text between double quotes with its
    backslash escapes undone, or the bare text. */
juce::String userDirsValue (const juce::String& text)
{
    // Unquoted text is taken whole, so $HOME/Desktop stays as written.
    if (! text.startsWithChar ('"'))
        return text;
    juce::String value;
    // Starts after the opening quote and ends at the first unescaped quote or at the end. A
    // backslash is dropped and the next character is kept, so "a\"b" gives a"b; a backslash at the
    // very end is kept.
    for (auto p = text.getCharPointer() + 1; ! p.isEmpty(); ++p)
    {
        if (*p == '"')
            break;
        if (*p == '\\' && ! (p + 1).isEmpty())
            ++p;
        value += *p;
    }
    return value;
}

/** The desktop folder the user's folder settings name, if they name one: "$HOME/..." or an
    absolute path, the last assignment winning, as the shell reads the file. */
juce::File userDirsDesktop (const juce::File& home)
{
    // Only an absolute XDG_CONFIG_HOME counts; a relative or unset one falls back to ~/.config.
    const char* configHome = std::getenv ("XDG_CONFIG_HOME");
    const auto config = configHome != nullptr && *configHome == '/' ? juce::File (juce::String::fromUTF8 (configHome))
                                                                    : home.getChildFile (".config");
    juce::StringArray lines;
    config.getChildFile ("user-dirs.dirs").readLines (lines);

    // Stays juce::File() when no line matches or the file cannot be read, which callers take to
    // mean that nothing is named.
    juce::File found;
    // Each matching line overwrites found, so the last one wins; a value in another form, such as
    // a relative path, leaves an earlier result as it was.
    for (const auto& line : lines)
    {
        const auto trimmed = line.trim();
        if (! trimmed.startsWith ("XDG_DESKTOP_DIR="))
            continue;
        const auto value = userDirsValue (trimmed.fromFirstOccurrenceOf ("=", false, false).trim());
        if (value == "$HOME")
            found = home;
        else if (value.startsWith ("$HOME/"))
            found = home.getChildFile (value.substring (6));
        else if (value.startsWithChar ('/'))
            found = juce::File (value);
    }
    return found;
}

// Owns the per-run private folder and removes it in its destructor, but only in the process that
// made it.
class PrivateTemp
{
public:
    PrivateTemp()
    {
        auto base = juce::File::getSpecialLocation (juce::File::tempDirectory);
        // mkdtemp replaces the trailing XXXXXX in place, so the pattern is copied into a writable,
        // zero-filled buffer with room for the terminator.
        juce::String pattern = base.getChildFile ("kest-zubit-XXXXXX").getFullPathName();
        juce::HeapBlock<char> buffer (pattern.getNumBytesAsUTF8() + 1, true);
        pattern.copyToUTF8 (buffer.get(), pattern.getNumBytesAsUTF8() + 1);
        // When mkdtemp fails, a free child name is chosen instead; createPrivateFolder then makes
        // it with mode 0700 unless it already exists.
        if (::mkdtemp (buffer.get()) != nullptr)
            folder = juce::File (juce::String::fromUTF8 (buffer.get()));
        else
            folder = base.getNonexistentChildFile ("kest-zubit", "", false);
        createPrivateFolder (folder);
        owner = ::getpid();
    }

    ~PrivateTemp()
    {
        // A forked child that exits must not remove its parent's folder.
        if (::getpid() == owner)
            folder.deleteRecursively();
    }

    juce::File folder;
    pid_t owner = 0;
};
} // namespace

// Parents are made with JUCE's default permissions, and only the last component gets `mode`.
// EEXIST is accepted, so a folder already there passes whatever its mode or owner. The result is
// whether a folder, or a link to one, is there afterwards.
bool createPrivateFolder (const juce::File& folder, int mode)
{
    if (! folder.getParentDirectory().isDirectory())
        if (! folder.getParentDirectory().createDirectory())
            return false;
    const auto path = folder.getFullPathName().toRawUTF8();
    if (::mkdir (path, (mode_t) mode) != 0 && errno != EEXIST)
        return false;
    return folder.isDirectory();
}

juce::String whyNotOwnPrivateFolder (const juce::File& folder)
{
    const auto path = folder.getFullPathName();
    if (path.isEmpty())
        return "it has no name";
    // The parent's failure is not reported here; the mkdir below reports it.
    if (! folder.getParentDirectory().isDirectory())
        folder.getParentDirectory().createDirectory();

    const auto raw = path.toRawUTF8();
    if (::mkdir (raw, 0700) != 0 && errno != EEXIST)
        return "it cannot be made (" + juce::String (std::strerror (errno)) + ")";

    // lstat, so a link at the name is reported as a link rather than followed.
    struct stat st {};
    if (::lstat (raw, &st) != 0)
        return "it cannot be read (" + juce::String (std::strerror (errno)) + ")";
    if (S_ISLNK (st.st_mode))
        return "it is a link";
    if (! S_ISDIR (st.st_mode))
        return "a file is in its place";

    // What is judged and put right is the folder opened here, never what its name leads to a
    // moment later: a link put in its place meanwhile is refused, not followed.
    const int fd = ::open (raw, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // ELOOP is what O_NOFOLLOW gives when a link has replaced the folder since the lstat.
    if (fd < 0)
        return errno == ELOOP ? juce::String ("it is a link")
                              : "it cannot be read (" + juce::String (std::strerror (errno)) + ")";
    juce::String why;
    // The folder is chmodded only when group or other bits are set: 0755 has 055 there and becomes
    // 0700, while 0700 is left untouched.
    if (::fstat (fd, &st) != 0)
        why = "it cannot be read (" + juce::String (std::strerror (errno)) + ")";
    else if (st.st_uid != ::geteuid())
        why = "it belongs to another user";
    else if ((st.st_mode & 077) != 0 && ::fchmod (fd, 0700) != 0)
        why = "others may enter it (" + juce::String (std::strerror (errno)) + ")";
    ::close (fd);
    // Empty means that the folder is in place and ours.
    return why;
}

bool makeOwnPrivateFolder (const juce::File& folder)
{
    return whyNotOwnPrivateFolder (folder).isEmpty();
}

juce::File lastingUserTempFolder (juce::String& whyNot)
{
    // dataFolder() may itself create the data folder.
    const auto folder = dataFolder().getChildFile ("tmp");
    whyNot = whyNotOwnPrivateFolder (folder);
    return whyNot.isEmpty() ? folder : juce::File();
}

juce::File userTempFolder (juce::String& whyNotLasting)
{
    // lastingUserTempFolder fills whyNotLasting, and an empty reason selects the lasting folder.
    if (const auto folder = lastingUserTempFolder (whyNotLasting); whyNotLasting.isEmpty())
        return folder;
    return privateTempFolder();
}

juce::File userTempFolder()
{
    juce::String whyNotLasting;
    return userTempFolder (whyNotLasting);
}

juce::File dataFolder()
{
    auto folder = fromEnvironment ("KEST_DATA_DIR",
                                   juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
                                       .getChildFile ("Kest/zubit"));
    // A creation failure is not reported, and the path is returned regardless.
    if (! folder.isDirectory())
        createPrivateFolder (folder, 0700);
    return folder;
}

juce::File applicationDataFolder()
{
    return fromEnvironment ("KEST_APPDATA_DIR", juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory));
}

juce::File desktopFolder()
{
    // An unset or empty override yields juce::File(), which falls through.
    if (auto overridden = fromEnvironment ("KEST_DESKTOP_DIR", {}); overridden != juce::File())
        return overridden;
    const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
    if (auto named = userDirsDesktop (home); named != juce::File())
        return named;
    return home.getChildFile ("Desktop");
}

juce::File desktopFolderToSaveIn()
{
    const auto desktop = desktopFolder();
    if (desktop.isDirectory())
        return desktop;
    const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
    // A missing desktop is created only directly in home: a missing ~/Desktop is made, but a
    // desktop under an absent drive gives home.
    if (desktop.getParentDirectory() == home && home.isDirectory() && desktop.createDirectory().wasOk()
        && desktop.isDirectory())
        return desktop;
    return home;
}

juce::File sharedDocumentsFolder()
{
    return fromEnvironment ("KEST_SHARED_DIR", juce::File::getSpecialLocation (juce::File::userDocumentsDirectory));
}

juce::File pluginRoot()
{
    return fromEnvironment ("KEST_PLUGIN_ROOT",
                            juce::File::getSpecialLocation (juce::File::userHomeDirectory)
                                .getChildFile (".local/share/Kest/system"));
}

juce::File environmentFolder (const juce::String& name)
{
    // Only these four names map below pluginRoot; any other gives an empty path.
    if (name == "ProgramFiles" || name == "CommonProgramFiles" || name == "CommonProgramFiles(x86)"
        || name == "ProgramData")
        return pluginRoot().getChildFile (name);
    return {};
}

juce::File defaultVst2Folder()
{
    return environmentFolder ("ProgramFiles").getChildFile (vst2FolderName);
}

juce::File defaultUserContentFolder()
{
    return sharedDocumentsFolder().getChildFile ("Kest").getChildFile ("User Content");
}

juce::File systemVst2Folder()
{
    return pluginRoot().getChildFile (vst2FolderName);
}

juce::File privateTempFolder()
{
    // Constructed on the first call, with thread-safe initialisation, and destroyed at normal
    // exit.
    static PrivateTemp temp;
    // The folder is recreated if something removed it during the run.
    if (! temp.folder.isDirectory())
        createPrivateFolder (temp.folder);
    return temp.folder;
}
} // namespace Kest::Platform
