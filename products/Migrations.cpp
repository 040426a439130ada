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
#include "modules/platform/Folders.h"

#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace
{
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
bool staysInside (const juce::File& item, const juce::File& root)
{
    auto first = item;
    while (! first.getParentDirectory().exists() && first.getParentDirectory() != first)
        first = first.getParentDirectory();
    return liesWithinFolder (first, root);
}

/** Replaces `target` with a copy of `source` through a hidden file beside it, so that a failed
    copy leaves the old target as it was. */
bool copyReplacing (const juce::File& source, const juce::File& target)
{
    juce::TemporaryFile temporary (target, juce::TemporaryFile::useHiddenFile);
    return source.copyFileTo (temporary.getFile()) && temporary.overwriteTargetFileWithTemporary();
}

/** A source whose target exists already: with the same bytes the source is redundant and goes;
    a target that holds anything else is kept beside it, for either may be the user's own edit. */
void dropIfRedundant (const juce::File& source, const juce::File& target)
{
    if (realLocation (source) == realLocation (target))
        return;

    if (source.hasIdenticalContentTo (target))
    {
        source.deleteFile();
        return;
    }

    Kest::Logging::logMessage ("Kept " + source.getFullPathName() + ": " + target.getFullPathName() + " holds something else",
                               Kest::LogLevel::log);
}

juce::String renamedDefault (const juce::String& name)
{
    return name == "Default" ? juce::String ("0Default") : name;
}

void movePreset (const juce::File& file, const juce::File& targetFolder, const juce::String& newName)
{
    const auto target = childAt (targetFolder, newName);
    Kest::Logging::logMessage (file.getFullPathName() + " >> " + target.getFullPathName(), Kest::LogLevel::info);
    targetFolder.createDirectory();
    // An existing target is replaced in one rename: when that fails, both files stay.
    file.replaceFileIn (target);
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

bool isMorvaUserFile (const juce::File& file)
{
    static const char* const names[] = { "bookmarks.csv", "favorites.csv", "likes.csv", "preferences.json", "user_tags.csv" };
    const auto name = file.getFileName();
    for (const auto* userName : names)
        if (name.equalsIgnoreCase (userName))
            return true;

    const auto folder = file.getParentDirectory().getFileName();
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

    for (const auto& subfolder : folder.findChildFiles (juce::File::findDirectories, false, "*", juce::File::FollowSymlinks::no))
    {
        if (subfolder.getFileName().length() != 32 || subfolder.isSymbolicLink())
            continue;

        for (const auto& source : subfolder.findChildFiles (juce::File::findFiles, true, "*", juce::File::FollowSymlinks::no))
        {
            const auto target = childAt (folder, source.getRelativePathFrom (subfolder));
            target.getParentDirectory().createDirectory();

            const auto sourcePath = source.getFullPathName();
            const auto targetPath = target.getFullPathName();
            const auto existing = Kest::Platform::fileStatus (targetPath);
            if (existing.isFile && Kest::Platform::fileStatus (sourcePath).modifiedMs <= existing.modifiedMs)
            {
                Kest::Logging::logMessage ("No need to copy " + sourcePath + " to " + targetPath, Kest::LogLevel::info);
                continue;
            }

            if (copyReplacing (source, target))
                Kest::Logging::logMessage ("Copy " + sourcePath + " to " + targetPath, Kest::LogLevel::info);
            else
                Kest::Logging::logMessage ("Copy failed " + sourcePath + " to " + targetPath, Kest::LogLevel::error);
        }
    }
}

void renameFxPresetFiles (const std::map<juce::String, juce::String>& codes, const juce::StringArray& extensions,
                          const juce::File& folder, const juce::String& prefix)
{
    if (folder == juce::File() || ! folder.isDirectory())
        return;

    for (const auto& file : folder.findChildFiles (juce::File::findFiles, false, "*", juce::File::FollowSymlinks::yes))
    {
        const auto extension = file.getFileExtension();
        const auto name = file.getFileName();

        if (extension.equalsIgnoreCase (".mfx") || extension.equalsIgnoreCase (".insert"))
        {
            const auto blank = name.indexOfChar (' ');
            const auto code = blank >= 0 ? name.substring (0, blank + 1) : name;
            const auto found = codes.find (code);
            if (found == codes.end())
                continue;

            const auto newName = file.getFileNameWithoutExtension().substring (code.length()).upToFirstOccurrenceOf (".", false, false);
            movePreset (file, childAt (folder, prefix + found->second), newName + ".mvfxp");
        }
        else if (extensions.contains (extension, true))
        {
            movePreset (file, childAt (folder, prefix + extension.substring (1)),
                        renamedDefault (file.getFileNameWithoutExtension()) + ".mvfxp");
        }
    }
}

void moveTrancegatePresetFiles (const juce::File& folder, const juce::String& prefix)
{
    if (folder == juce::File() || ! folder.isDirectory())
        return;

    for (const auto& file : folder.findChildFiles (juce::File::findFiles, false, "*", juce::File::FollowSymlinks::yes))
        if (file.getFileExtension().equalsIgnoreCase (".mtp"))
            movePreset (file, childAt (folder, prefix + "trancegate"), renamedDefault (file.getFileNameWithoutExtension()) + ".mvfxp");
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

    std::vector<std::pair<juce::File, juce::File>> moved;

    if (oldPath.endsWithChar ('/'))
    {
        if (source.isDirectory())
        {
            for (const auto& file : source.findChildFiles (juce::File::findFiles, true, "*", juce::File::FollowSymlinks::no))
            {
                if (! file.existsAsFile())
                    continue;

                const auto destination = childAt (target, file.getRelativePathFrom (source));
                if (! staysInside (destination, targetRoot))
                    continue;

                if (destination.existsAsFile())
                {
                    dropIfRedundant (file, destination);
                    continue;
                }

                destination.getParentDirectory().createDirectory();
                file.moveFileTo (destination);
                moved.emplace_back (file, destination);
            }

            source.getChildFile (".DS_Store").deleteFile();
            source.getChildFile ("Thumbs.db").deleteFile();
            if (source.getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*") == 0)
                source.deleteFile();
        }
    }
    else if (source.existsAsFile())
    {
        if (target.existsAsFile())
        {
            dropIfRedundant (source, target);
        }
        else
        {
            target.getParentDirectory().createDirectory();
            source.moveFileTo (target);
            moved.emplace_back (source, target);
        }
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
            if (! movedFrom.hasFileExtension ("fxp"))
                continue;

            const auto oldKey = presetKey (movedFrom.getFullPathName());
            const auto newKey = presetKey (movedTo.getFullPathName());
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
        if (changed)
            Kest::Platform::writeFileAtomically (listFile, lines.joinIntoString ("\n"));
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

    for (const auto& file : source.findChildFiles (juce::File::findFiles, true, "*", juce::File::FollowSymlinks::no))
    {
        if (! isMorvaUserFile (file))
            continue;

        const auto destination = childAt (target, file.getRelativePathFrom (source));
        if (destination == file)
            continue;

        Kest::Logging::logMessage ("Attempting to move user file: " + file.getFullPathName() + " to " + destination.getFullPathName(),
                                   Kest::LogLevel::info);

        const auto folder = destination.getParentDirectory();
        if (! folder.createDirectory().wasOk())
            Kest::Logging::logMessage ("Could not create folder: " + folder.getFullPathName(), Kest::LogLevel::error);

        if (destination.existsAsFile())
        {
            if (const auto size = destination.getSize(); size > 0)
            {
                Kest::Logging::logMessage ("Destination already exists with size " + juce::String (size) + " and date "
                                               + destination.getLastModificationTime().toString (true, true, true, false),
                                           Kest::LogLevel::error);
                continue;
            }

            destination.deleteFile();
            Kest::Logging::logMessage ("Destination already exists but is 0 bytes, replacing", Kest::LogLevel::info);
        }

        if (file.moveFileTo (destination))
            continue;
        if (file.copyFileTo (destination))
            file.deleteFile();
        else
            Kest::Logging::logMessage ("Could not move file: " + file.getFullPathName() + " to " + destination.getFullPathName(),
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
