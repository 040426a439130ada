// Content that the maker reorganised: the catalogue's rename list, and the migrations of older
// content layouts that run after a catalogue parse and after an installer.

#include "products/Migrations.h"

#include "products/MessageThreadLock.h"
#include "products/ProductManager.h"
#include "products/RealLocation.h"

#include "modules/core/JsonFile.h"
#include "modules/core/Logging.h"
#include "modules/core/SystemUtilities.h"
#include "modules/platform/AtomicFile.h"
#include "modules/platform/FileStatus.h"
#include "modules/platform/FileTree.h"
#include "modules/platform/Folders.h"
#include "modules/platform/TextInput.h"

#include <cerrno>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

// Names found on disk are carried as the file system holds them, byte for byte (std::string
// paths and the FileTree forms): one that is no valid text is still a name, and the framework's
// own files would alter it. Paths that are text (folders of the settings, our own names) join them.
namespace
{
using Kest::Platform::displayPath;

std::string bytesOf (const juce::File& file)
{
    return file.getFullPathName().toStdString();
}

/** The place at a relative path below a folder, joined by hand: the framework would read a
    first part such as "~name" as a path of its own. An unset folder gives no place. */
juce::File childAt (const juce::File& folder, const juce::String& relativePath)
{
    if (folder == juce::File())
        return {};
    return juce::File (folder.getFullPathName() + juce::File::getSeparatorString()
                       + relativePath.replaceCharacter ('/', juce::File::getSeparatorChar()));
}

/** True when `item` lies below `root` with every link on the way followed (the item's own
    too). The parts below the deepest existing folder on its way are made as written, so that
    folder's real location decides. */
bool staysInside (const std::string& item, const juce::File& root)
{
    auto first = item;
    while (! Kest::Platform::fileStatus (Kest::Platform::parentOf (first)).exists && Kest::Platform::parentOf (first) != first)
        first = Kest::Platform::parentOf (first);
    return liesWithinFolder (std::filesystem::path (first), std::filesystem::path (bytesOf (root)));
}

bool staysInside (const juce::File& item, const juce::File& root)
{
    return staysInside (bytesOf (item), root);
}

/** Replaces `target` with a copy of `source` (a link: of the file it leads to) through a file
    beside it, so that a failed copy leaves the old target as it was. */
bool copyReplacing (const std::string& source, const std::string& target)
{
    const auto from = Kest::Platform::isSymbolicLink (source) ? realLocation (std::filesystem::path (source)).string() : source;
    juce::StringArray errors;
    return Kest::Platform::copyRegularFile (from, target, errors);
}

/** A source whose target exists already: with the same bytes the source is redundant and goes;
    a target that holds anything else is kept beside it, for either may be the user's own edit. */
void dropIfRedundant (const std::string& source, const std::string& target)
{
    if (realLocation (std::filesystem::path (source)) == realLocation (std::filesystem::path (target)))
        return;

    if (Kest::Platform::haveSameContent (source, target))
    {
        ::unlink (source.c_str());
        return;
    }

    Kest::Logging::logMessage ("Kept " + displayPath (source) + ": " + displayPath (target) + " holds something else",
                               Kest::LogLevel::log);
}

juce::String renamedDefault (const juce::String& name)
{
    return name == "Default" ? juce::String ("0Default") : name;
}

/** Moves a preset into `targetFolder` as `newName` (a name as nameAsText gives it). */
void movePreset (const std::string& file, const juce::File& targetFolder, const juce::String& newName)
{
    const auto target = bytesOf (targetFolder) + "/" + Kest::Platform::bytesOfName (newName);
    Kest::Logging::logMessage (displayPath (file) + " >> " + displayPath (target), Kest::LogLevel::info);
    Kest::Platform::createFolders (bytesOf (targetFolder));
    // An existing target is replaced in one rename: when that fails, both files stay.
    juce::StringArray errors;
    Kest::Platform::moveFileReplacing (file, target, errors);
}

/** The files directly inside a folder (links to files too), as paths the file system takes. */
std::vector<std::string> filesIn (const juce::File& folder)
{
    const auto path = bytesOf (folder);
    std::vector<std::string> names, files;
    Kest::Platform::listFolder (path, names);
    for (const auto& name : names)
        if (Kest::Platform::fileStatus (path + "/" + name).isFile)
            files.push_back (path + "/" + name);
    return files;
}

/** A file name's extension from its last dot (".v2.mfx" gives ".mfx"), and the name without it
    (a name whose only dot leads it is its own stem), as the framework's files split them. */
juce::String extensionOf (const juce::String& name)
{
    const auto dot = name.lastIndexOfChar ('.');
    return dot >= 0 ? name.substring (dot) : juce::String();
}

juce::String stemOf (const juce::String& name)
{
    const auto dot = name.lastIndexOfChar ('.');
    return dot > 0 ? name.substring (0, dot) : name;
}

/** The text by which the family's CSV lists name a preset: its path after the last "/Presets/",
    without ".fxp" and what follows, closed by the quote that ends the list's field. */
juce::String presetKey (const juce::String& path)
{
    auto key = path;
    if (const auto at = key.lastIndexOfIgnoreCase ("/Presets/"); at >= 0)
        key = key.substring (at + 9);
    if (const auto at = key.indexOfIgnoreCase (".fxp"); at >= 0)
        key = key.substring (0, at);
    return key + "\"";
}

bool isAtLeast (const product::Info& product, const char* family, const char* version)
{
    return product.family == family && compareVersions (version, product.version) >= 0;
}

/** A migration with a flag in the application settings: nothing when the flag is set; otherwise
    the work, then the flag set and saved. The settings are the message thread's: the flag is
    read and written with that thread held off. */
void runOnce (Kest::JsonFile& settings, const juce::String& flag, const std::function<void()>& work)
{
    {
        const MessageThreadLock lock;
        if (! lock.lockWasGained() || settings.get (flag, false))
            return;
    }

    work();

    const MessageThreadLock lock;
    if (! lock.lockWasGained())
        return;
    setValueAtPointer (settings.root, flag, true);
    settings.save();
}

bool isMorvaUserFile (const std::string& file)
{
    static const char* const names[] = { "bookmarks.csv", "favorites.csv", "likes.csv", "preferences.json", "user_tags.csv" };
    const auto name = Kest::Platform::nameAsText (Kest::Platform::nameOf (file));
    for (const auto* userName : names)
        if (name.equalsIgnoreCase (userName))
            return true;

    const auto folder = Kest::Platform::nameAsText (Kest::Platform::nameOf (Kest::Platform::parentOf (file)));
    return folder.equalsIgnoreCase ("User presets") || folder.equalsIgnoreCase ("User samples");
}
} // namespace

//==============================================================================
const std::map<juce::String, juce::String>& fxModuleCodes()
{
    static const std::map<juce::String, juce::String> codes {
        { "CH ", "chorus" },          { "FL ", "flanger" },           { "PH ", "phaser" },
        { "EN ", "ensemble" },        { "DG ", "degrader" },          { "DS ", "distortion" },
        { "AP ", "analog_phaser_a" }, { "ST ", "stereo_widener" },    { "RM ", "ringmod" },
        { "GA ", "gate" },            { "CO ", "compressor" },        { "TB ", "talkbox" },
        { "LM ", "limiter" },         { "OD ", "overdrive" },         { "NS ", "noise" },
        { "RZ ", "razor" },           { "MA ", "magnetic" },          { "WM ", "wide_mono" },
        { "FZ ", "fuzzer" },          { "TU ", "tube" },              { "WW ", "wah_wah" },
        { "RT ", "rotary" },          { "ACH ", "analog_chorus" },    { "AE1 ", "analog_ensemble_a" },
        { "AE2 ", "analog_ensemble_b" }, { "AFL ", "analog_flanger" }, { "AP2 ", "analog_phaser_b" },
        { "ACO ", "analog_compressor" }, { "TOL ", "gain" },          { "PUN ", "puncher" },
        { "ANA ", "analyzer" },
    };
    return codes;
}

const juce::StringArray& fxModuleExtensions()
{
    static const juce::StringArray extensions {
        ".chorus",         ".flanger",           ".phaser",        ".ensemble",          ".degrader",
        ".distortion",     ".analog_phaser a",   ".stereo_widener", ".ring_mod",         ".gate",
        ".compressor",     ".talkbox",           ".limiter",       ".overdrive",         ".noise",
        ".razor",          ".magnetic",          ".wide_mono",     ".fuzzer",            ".tube",
        ".wah_wah",        ".rotary",            ".analog_chorus", ".analog_ensemble_a", ".analog_ensemble_b",
        ".analog_flanger", ".analog_phaser_b",   ".analog_compressor", ".gain",          ".puncher",
        ".analyzer",       ".eq",                ".trancegate",    ".filter",            ".delay",
        ".reverb",         ".impulse",           ".glitch",        ".otter",             ".boost",
        ".follower",       ".ducker",            ".vinylizer",     ".bucket_delay",      ".vowel_filter",
        ".particle",       ".hex_eq",            ".shape",
    };
    return extensions;
}

void copyFolderContents (const juce::File& folder)
{
    if (folder == juce::File() || ! folder.isDirectory())
        return;

    const auto folderPath = bytesOf (folder);
    std::vector<std::string> names;
    Kest::Platform::listFolder (folderPath, names);
    for (const auto& name : names)
    {
        const auto subfolder = folderPath + "/" + name;
        if (Kest::Platform::nameAsText (name).length() != 32 || Kest::Platform::isSymbolicLink (subfolder)
            || ! Kest::Platform::fileStatus (subfolder).isFolder)
            continue;

        for (const auto& source : Kest::Platform::filesBelow (subfolder))
        {
            const auto target = folderPath + source.substr (subfolder.size());
            Kest::Platform::createFolders (Kest::Platform::parentOf (target));

            const auto shownSource = displayPath (source);
            const auto shownTarget = displayPath (target);
            const auto existing = Kest::Platform::fileStatus (target);
            if (existing.isFile && Kest::Platform::fileStatus (source).modifiedMs <= existing.modifiedMs)
            {
                Kest::Logging::logMessage ("No need to copy " + shownSource + " to " + shownTarget, Kest::LogLevel::info);
                continue;
            }

            if (copyReplacing (source, target))
                Kest::Logging::logMessage ("Copy " + shownSource + " to " + shownTarget, Kest::LogLevel::info);
            else
                Kest::Logging::logMessage ("Copy failed " + shownSource + " to " + shownTarget, Kest::LogLevel::error);
        }
    }
}

void renameFxPresetFiles (const std::map<juce::String, juce::String>& codes, const juce::StringArray& extensions,
                          const juce::File& folder, const juce::String& prefix)
{
    if (folder == juce::File() || ! folder.isDirectory())
        return;

    for (const auto& file : filesIn (folder))
    {
        const auto name = Kest::Platform::nameAsText (Kest::Platform::nameOf (file));
        const auto extension = extensionOf (name);

        if (extension.equalsIgnoreCase (".mfx") || extension.equalsIgnoreCase (".insert"))
        {
            const auto blank = name.indexOfChar (' ');
            const auto code = blank >= 0 ? name.substring (0, blank + 1) : name;
            const auto found = codes.find (code);
            if (found == codes.end())
                continue;

            const auto newName = stemOf (name).substring (code.length()).upToFirstOccurrenceOf (".", false, false);
            movePreset (file, childAt (folder, prefix + found->second), newName + ".mvfxp");
        }
        else if (extensions.contains (extension, true))
        {
            movePreset (file, childAt (folder, prefix + extension.substring (1)),
                        renamedDefault (stemOf (name)) + ".mvfxp");
        }
    }
}

void moveTrancegatePresetFiles (const juce::File& folder, const juce::String& prefix)
{
    if (folder == juce::File() || ! folder.isDirectory())
        return;

    for (const auto& file : filesIn (folder))
        if (const auto name = Kest::Platform::nameAsText (Kest::Platform::nameOf (file)); extensionOf (name).equalsIgnoreCase (".mtp"))
            movePreset (file, childAt (folder, prefix + "trancegate"), renamedDefault (stemOf (name)) + ".mvfxp");
}

//==============================================================================
void ProductManager::applyRename (const juce::String& oldPath, const juce::String& newPath)
{
    const auto from = resolveServerPath (oldPath, "rename list");
    const auto to = resolveServerPath (newPath, "rename list");
    if (! from.isValid() || ! to.isValid())
        return;

    const auto& source = from.file;
    const auto& target = to.file;

    // A rename onto itself (also through a link) would find its own target present.
    if (source == target || realLocation (source) == realLocation (target))
    {
        Kest::Logging::logMessage ("Rename onto itself skipped: " + ServerPath::forLog (oldPath), Kest::LogLevel::warn);
        return;
    }

    // Files are deleted and moved here: never through a link that leads out of the folders.
    const auto folderOf = [this] (const ServerPath& path)
    { return juce::File (getPathVariable (path.variable.removeCharacters ("$"))); };
    const auto sourceRoot = folderOf (from);
    const auto targetRoot = folderOf (to);
    // A family whose folder is not on disk has nothing to rename.
    if (! sourceRoot.isDirectory())
        return;
    if (! staysInside (source, sourceRoot) || ! staysInside (target, targetRoot))
    {
        Kest::Logging::logMessage ("Refused path in the rename list: " + ServerPath::forLog (oldPath + " > " + newPath).quoted()
                                       + " (leaves the variable's folder through a link)",
                                   Kest::LogLevel::error);
        return;
    }

    std::vector<std::pair<std::string, std::string>> moved;
    const auto moveFile = [&moved] (const std::string& file, const std::string& destination)
    {
        Kest::Platform::createFolders (Kest::Platform::parentOf (destination));
        juce::StringArray errors;
        if (Kest::Platform::moveFileReplacing (file, destination, errors))
            moved.emplace_back (file, destination);
    };

    if (oldPath.endsWithChar ('/'))
    {
        if (source.isDirectory())
        {
            const auto sourcePath = bytesOf (source);
            for (const auto& file : Kest::Platform::filesBelow (sourcePath))
            {
                const auto destination = bytesOf (target) + file.substr (sourcePath.size());
                if (! staysInside (destination, targetRoot))
                    continue;

                if (Kest::Platform::fileStatus (destination).isFile)
                    dropIfRedundant (file, destination);
                else
                    moveFile (file, destination);
            }

            for (const auto* litter : { "/.DS_Store", "/Thumbs.db" })
                ::unlink ((sourcePath + litter).c_str());
            if (std::vector<std::string> names; Kest::Platform::listFolder (sourcePath, names) && names.empty())
                ::rmdir (sourcePath.c_str());
        }
    }
    else if (source.existsAsFile())
    {
        if (target.existsAsFile())
            dropIfRedundant (bytesOf (source), bytesOf (target));
        else
            moveFile (bytesOf (source), bytesOf (target));
    }

    // The family's lists name presets by their paths: the moved ones are renamed there too.
    const auto family = oldPath.fromFirstOccurrenceOf ("$", false, false).upToFirstOccurrenceOf ("$", false, false);
    const auto listFolder = getUserFolder (family);
    if (listFolder == juce::File())
        return;

    for (const auto* listName : { "likes.csv", "history.csv", "bookmarks.csv" })
    {
        const auto listFile = listFolder.getChildFile (listName);
        juce::StringArray lines;
        if (listFile.existsAsFile())
            lines.addLines (listFile.loadFileAsString());

        bool changed = false;
        for (const auto& [movedFrom, movedTo] : moved)
        {
            // The lists are text: a path that is no valid text is named in none of them.
            if (! Kest::Platform::isValidUtf8 (movedFrom) || ! Kest::Platform::isValidUtf8 (movedTo)
                || ! extensionOf (displayPath (movedFrom)).equalsIgnoreCase (".fxp"))
                continue;

            const auto oldKey = presetKey (displayPath (movedFrom));
            const auto newKey = presetKey (displayPath (movedTo));
            for (auto& line : lines)
            {
                if (line.contains (oldKey))
                {
                    line = line.replace (oldKey, newKey);
                    changed = true;
                }
            }
        }

        // Replaced at once, so that a failed write never leaves half a list.
        if (changed && ! Kest::Platform::writeFileAtomically (listFile, lines.joinIntoString ("\n")))
            Kest::Logging::logMessage ("Could not save " + listFile.getFullPathName() + ": " + juce::String::fromUTF8 (std::strerror (errno)),
                                       Kest::LogLevel::error);
    }
}

//==============================================================================
std::optional<product::Info> ProductManager::catalogueInfo (int id)
{
    // After an installer this runs on the installer pool: the map is looked up with the message
    // thread held off, since a catalogue being loaded meanwhile changes it.
    const MessageThreadLock lock;
    if (! lock.lockWasGained() || ! hasProduct (id))
        return std::nullopt;
    return static_cast<const product::Info&> (getProduct (id));
}

void ProductManager::moveMorvaUserContent (int id)
{
    const auto product = catalogueInfo (id);
    if (! product.has_value() || ! isAtLeast (*product, "MORVA", "4.5.0"))
        return;

    Kest::Logging::logMessage ("Installing Morva 4.5.0 or later, moving user content to new folder", Kest::LogLevel::info);

    juce::File root;
    {
        const MessageThreadLock lock;
        if (! lock.lockWasGained())
            return;
        root = userFolder;
    }

    const auto source = Kest::Platform::sharedDocumentsFolder().getChildFile ("Kest/morva");
    // Without a user-content root there is nowhere to move to (an unset folder is no path).
    if (root == juce::File())
    {
        Kest::Logging::logMessage ("No user folder set, user content stays in " + source.getFullPathName(), Kest::LogLevel::warn);
        return;
    }
    const auto target = root.getChildFile ("morva");

    const auto sourcePath = bytesOf (source);
    const auto targetPath = bytesOf (target);
    for (const auto& file : Kest::Platform::filesBelow (sourcePath))
    {
        if (! isMorvaUserFile (file))
            continue;

        const auto destination = targetPath + file.substr (sourcePath.size());
        if (destination == file)
            continue;

        Kest::Logging::logMessage ("Attempting to move user file: " + displayPath (file) + " to " + displayPath (destination),
                                   Kest::LogLevel::info);

        const auto folder = Kest::Platform::parentOf (destination);
        if (! Kest::Platform::createFolders (folder))
            Kest::Logging::logMessage ("Could not create folder: " + displayPath (folder), Kest::LogLevel::error);

        if (const auto existing = Kest::Platform::fileStatus (destination); existing.isFile)
        {
            if (existing.size > 0)
            {
                Kest::Logging::logMessage ("Destination already exists with size " + juce::String (existing.size) + " and date "
                                               + juce::Time (existing.modifiedMs).toString (true, true, true, false),
                                           Kest::LogLevel::error);
                continue;
            }

            ::unlink (destination.c_str());
            Kest::Logging::logMessage ("Destination already exists but is 0 bytes, replacing", Kest::LogLevel::info);
        }

        juce::StringArray errors;
        if (Kest::Platform::moveFileReplacing (file, destination, errors))
            continue;
        if (copyReplacing (file, destination))
            ::unlink (file.c_str());
        else
            Kest::Logging::logMessage ("Could not move file: " + displayPath (file) + " to " + displayPath (destination),
                                       Kest::LogLevel::error);
    }
}

void ProductManager::mergeContent (int id)
{
    const auto found = catalogueInfo (id);
    if (! found.has_value())
        return;
    const auto& product = *found;
    if (! isAtLeast (product, "MORVA", "4.5.5") && ! isAtLeast (product, "BRAMBLER", "2.0.5"))
        return;

    const auto family = juce::String::fromUTF8 (product.family.c_str());
    const auto lowerCase = family.toLowerCase();
    runOnce (settings, "/merge/" + lowerCase, [&]
    {
        copyFolderContents (Kest::Platform::sharedDocumentsFolder().getChildFile ("Kest/" + lowerCase));
        copyFolderContents (getUserFolder (family));
    });
}

void ProductManager::renameFxPresets (int id)
{
    const auto found = catalogueInfo (id);
    if (! found.has_value())
        return;
    const auto& product = *found;
    if (! isAtLeast (product, "MORVA", "5.3.0"))
        return;

    const auto family = juce::String::fromUTF8 (product.family.c_str());
    runOnce (settings, "/rename/" + family.toLowerCase(), [&]
    {
        renameFxPresetFiles (fxModuleCodes(), fxModuleExtensions(), childAt (getLibraryFolder (family), "FX Presets"), "");
        renameFxPresetFiles (fxModuleCodes(), fxModuleExtensions(), childAt (getUserFolder (family), "User presets"), "FX Presets/");
    });
}

void ProductManager::renameTrancegatePresets (int id)
{
    const auto found = catalogueInfo (id);
    if (! found.has_value())
        return;
    const auto& product = *found;
    if (! isAtLeast (product, "MORVA", "5.3.7"))
        return;

    const auto family = juce::String::fromUTF8 (product.family.c_str());
    runOnce (settings, "/rename_tg/" + family.toLowerCase(), [&]
    {
        moveTrancegatePresetFiles (childAt (getLibraryFolder (family), "FX Presets"), "");
        moveTrancegatePresetFiles (childAt (getUserFolder (family), "User presets"), "FX Presets/");
    });
}
