#include "products/MorvaContentCleanup.h"

#include "modules/core/Logging.h"
#include "modules/platform/FileStatus.h"
#include "modules/platform/FileTree.h"
#include "modules/platform/TextInput.h"
#include "products/RealLocation.h"

#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

// Names found in the presets folder are carried as the file system holds them, byte for byte
// (std::string paths and the FileTree forms); the renames work on them as nameAsText gives them.
namespace
{
namespace fs = std::filesystem;
using Kest::Platform::displayPath;

std::string bytesOf (const juce::File& file)
{
    return file.getFullPathName().toStdString();
}

const std::pair<const char*, const char*> volumeRenames[] = { { " Vol.1", "" }, { "Vol.2", "2" }, { "Vol.3", "3" } };

const std::pair<const char*, const char*> categoryPrefixRenames[] = {
    { "FL", "WW" }, { "DS", "DL" }, { "BS", "BA" }, { "BT", "AR" }, { "CB", "BL" },
    { "DK", "DR" }, { "KB", "SY" }, { "VC", "VO" }, { "WB", "BA" },
};

const char* const factoryFolderName = "Factory Presets";

bool stopRequested()
{
    const auto* job = juce::ThreadPoolJob::getCurrentThreadPoolJob();
    return job != nullptr && job->shouldExit();
}

/** A child named by a text of ours, joined by hand so that no part of it is read as a path of
    its own. */
juce::File childOf (const juce::File& folder, const juce::String& name)
{
    return juce::File (folder.getFullPathName() + juce::File::getSeparatorString() + name);
}

bool isPlainName (const juce::String& name)
{
    return name.isNotEmpty() && name != "." && name != ".." && ! name.containsAnyOf ("/\\");
}

/** "<category>/<preset>" with one "/" and two plain names. */
bool isUsableEntry (const juce::String& entry)
{
    const auto slash = entry.indexOfChar ('/');
    return slash > 0 && isPlainName (entry.substring (0, slash)) && isPlainName (entry.substring (slash + 1));
}

/** A move that never replaces something that holds other data: a target that exists is
    replaced only by a file of the same bytes. Moving a file onto itself (through a link) does
    nothing. */
void moveKeepingData (const std::string& source, const std::string& target)
{
    using Kest::Platform::fileStatus;
    if (! fileStatus (source).exists)
        return;

    if (fileStatus (target).exists || Kest::Platform::isSymbolicLink (target))
    {
        if (realLocation (fs::path (source)) == realLocation (fs::path (target)))
            return;

        if (! (fileStatus (source).isFile && fileStatus (target).isFile && Kest::Platform::haveSameContent (source, target)))
        {
            Kest::Logging::logMessage ("Kept " + displayPath (source) + ": " + displayPath (target) + " holds something else",
                                       Kest::LogLevel::log);
            return;
        }
    }

    juce::StringArray errors;
    Kest::Platform::moveFileReplacing (source, target, errors);
}

void moveKeepingData (const juce::File& source, const juce::File& target)
{
    moveKeepingData (bytesOf (source), bytesOf (target));
}

juce::String withoutVolumeNumbers (juce::String name)
{
    for (const auto& [find, replacement] : volumeRenames)
        name = name.replace (find, replacement, true);
    return name;
}

/** Blank-separated tokens; two blanks in a row give an empty one. */
juce::StringArray blankTokens (const juce::String& text)
{
    juce::StringArray tokens;
    int start = 0;
    for (;;)
    {
        const auto blank = text.indexOfChar (start, ' ');
        if (blank < 0)
            break;
        tokens.add (text.substring (start, blank));
        start = blank + 1;
    }
    tokens.add (text.substring (start));
    return tokens;
}

/** The current name of a preset file of an earlier release. */
juce::String currentPresetName (const juce::String& fileName)
{
    const auto head = fileName.substring (0, 2).toUpperCase();
    auto name = head + fileName.substring (2);

    if (head == "XP")
    {
        const auto tokens = blankTokens (name.substring (3));
        const auto token = [&tokens] (int i) { return i < tokens.size() ? tokens[i] : juce::String(); };
        juce::StringArray rest;
        for (int i = 2; i < tokens.size(); ++i)
            rest.add (tokens[i]);
        name = token (1).toUpperCase() + " [" + token (0) + "] " + rest.joinIntoString (" ");
    }

    if (name.startsWithIgnoreCase ("SYN "))
        name = "SY" + name.substring (3);
    if (name.startsWithIgnoreCase ("DRM "))
        name = "DR" + name.substring (3);

    const auto code = name.substring (0, 2).toUpperCase();
    for (const auto& [oldCode, newCode] : categoryPrefixRenames)
        if (code == oldCode)
        {
            name = newCode + name.substring (2);
            break;
        }

    if (name.matchesWildcard ("*(*BPM)*", false))
    {
        const auto open = name.lastIndexOfChar ('(');
        const auto joined = name.substring (0, open) + name.substring (open + 1);
        name = joined.substring (0, joined.lastIndexOfChar (')')) + name.fromLastOccurrenceOf (")", false, false);
    }

    return name;
}

/** The entries directly inside a folder whose names do not start with "." and that are folders
    (`folders`, links to folders too) or files (links to files too), as paths the file system
    takes. */
std::vector<std::string> visibleEntries (const std::string& folder, bool folders)
{
    std::vector<std::string> names, entries;
    Kest::Platform::listFolder (folder, names);
    for (const auto& name : names)
    {
        const auto path = folder + "/" + name;
        const auto status = Kest::Platform::fileStatus (path);
        if (name[0] != '.' && (folders ? status.isFolder : status.isFile))
            entries.push_back (path);
    }
    return entries;
}

juce::String nameAsText (const std::string& path)
{
    return Kest::Platform::nameAsText (Kest::Platform::nameOf (path));
}

//==============================================================================
void gatherFactoryPresets (const juce::File& presets, const juce::StringArray& factoryPresets)
{
    const auto factory = childOf (presets, factoryFolderName);
    if (! factory.exists())
        factory.createDirectory();
    if (! factory.isDirectory() || ! liesWithinFolder (factory, presets))
        return;

    juce::StringArray missing, seen;

    for (const auto& entry : factoryPresets)
    {
        if (stopRequested())
            return;
        if (! isUsableEntry (entry))
            continue;

        const auto category = entry.upToFirstOccurrenceOf ("/", false, false);
        if (missing.contains (category))
            continue;

        if (! seen.contains (category))
        {
            // A category folder that leads out of the presets folder counts as missing.
            const auto folder = childOf (presets, category);
            if (! folder.isDirectory() || ! liesWithinFolder (folder, presets))
            {
                missing.add (category);
                continue;
            }
            seen.add (category);
        }

        auto source = entry;
        auto target = entry;
        if (entry.endsWithChar ('*'))
        {
            source = entry.dropLastCharacters (1);
            target = source + " SL";
        }
        target = target.fromFirstOccurrenceOf ("/", false, false);

        moveKeepingData (childOf (presets, source + ".fxp"), childOf (factory, target + ".fxp"));
    }

    // Only empty category folders go (a link is not a category folder of ours to remove).
    for (const auto& category : seen)
    {
        const auto folder = bytesOf (childOf (presets, category));
        std::vector<std::string> names;
        if (! Kest::Platform::isSymbolicLink (folder) && Kest::Platform::listFolder (folder, names) && names.empty())
            ::rmdir (folder.c_str());
    }
}

void removeVolumeNumbers (const juce::File& presets)
{
    for (const auto& folder : visibleEntries (bytesOf (presets), true))
    {
        if (stopRequested())
            return;

        // Only the folder's own name changes: the presets folder stays where it is, whatever its
        // path is called.
        const auto name = nameAsText (folder);
        const auto renamed = withoutVolumeNumbers (name);
        if (renamed.equalsIgnoreCase (name) || ! isPlainName (renamed)
            || ! liesWithinFolder (fs::path (folder), fs::path (bytesOf (presets))))
            continue;

        moveKeepingData (folder, bytesOf (presets) + "/" + Kest::Platform::bytesOfName (renamed));
    }
}

void renamePresetFiles (const juce::File& presets)
{
    for (const auto& folder : visibleEntries (bytesOf (presets), true))
    {
        if (! liesWithinFolder (fs::path (folder), fs::path (bytesOf (presets))))
            continue;

        for (const auto& file : visibleEntries (folder, false))
        {
            if (stopRequested())
                return;

            // "*.fxp" as the system's own wildcard matches it, whatever the case.
            const auto fileName = nameAsText (file);
            if (! fileName.endsWithIgnoreCase (".fxp"))
                continue;

            // A name that would lose its extension would hide the preset from the synth.
            const auto name = currentPresetName (fileName);
            if (! isPlainName (name) || ! name.endsWithIgnoreCase (".fxp"))
                continue;

            if (! name.equalsIgnoreCase (fileName))
                moveKeepingData (file, folder + "/" + Kest::Platform::bytesOfName (name));
        }
    }
}
} // namespace

//==============================================================================
void deleteLegacySkinArchive (const juce::File& skinsFolder, const juce::String& skinName)
{
    if (! isPlainName (skinName))
        return;

    const auto archive = childOf (skinsFolder, skinName).withFileExtension ("zip");
    if (archive.existsAsFile())
        archive.deleteFile();
}

void cleanupMorvaContent (const juce::String& presetsFolder)
{
    cleanupMorvaContent (presetsFolder, legacyFactoryPresets, legacySkinNames);
}

void cleanupMorvaContent (const juce::String& presetsFolder, const juce::StringArray& factoryPresets,
                          const juce::StringArray& skinNames)
{
    if (! juce::File::isAbsolutePath (presetsFolder))
        return;

    const juce::File presets (presetsFolder);
    const auto library = presets.getParentDirectory();
    if (library.getParentDirectory() == library)
        return; // no library folder: nothing below the file-system root is ours

    if (presets.isDirectory() && liesWithinFolder (presets, library))
    {
        gatherFactoryPresets (presets, factoryPresets);
        removeVolumeNumbers (presets);
        renamePresetFiles (presets);
    }

    if (stopRequested())
        return;

    const auto skins = library.getChildFile ("Skins");
    if (skins.isDirectory() && liesWithinFolder (skins, library))
        for (const auto& name : skinNames)
            deleteLegacySkinArchive (skins, name);
}

//==============================================================================
ProductManager::CleanupMorvaContentJob::CleanupMorvaContentJob (const juce::String& folder)
    : juce::ThreadPoolJob ("CleanupMorvaContentJob"), presetsFolder (folder)
{
}

juce::ThreadPoolJob::JobStatus ProductManager::CleanupMorvaContentJob::runJob()
{
    cleanupMorvaContent (presetsFolder);
    return jobHasFinished;
}
