#include "products/LibraryFolderChecks.h"

#include "modules/core/SystemUtilities.h"
#include "modules/platform/System.h"

bool isLibraryFolderWritable (const juce::File& folder)
{
    if (! isFolderWritable (folder))
        return false;

    for (const auto* name : { "NKS", "Presets", "Samples", "Skins" })
    {
        const auto sub = folder.getChildFile (name);
        if (sub.isDirectory())
        {
            if (! isFolderWritable (sub))
                return false;
            continue;
        }

        if (! sub.createDirectory() || ! isFolderWritable (sub))
            return false;
        sub.deleteFile();
    }

    return true;
}

bool isOnPresentDrive (const juce::File& file)
{
    const auto volumes = Kest::Platform::system().volumes();
    for (auto folder = file.getParentDirectory(); folder.getFullPathName().isNotEmpty(); folder = folder.getParentDirectory())
    {
        for (const auto& volume : volumes)
            if (folder.getFullPathName().equalsIgnoreCase (juce::File (volume.root).getFullPathName()))
                return true;
        if (folder.getParentDirectory() == folder)
            break;
    }
    return false;
}

juce::String volumeRootOf (const juce::File& file)
{
    return Kest::Platform::volumeOf (file);
}

bool isVolumeMounted (const juce::String& root)
{
    for (const auto& volume : Kest::Platform::system().volumes())
        if (juce::File (volume.root).getFullPathName() == root)
            return true;
    return false;
}

juce::int64 countFiles (const juce::File& folder)
{
    juce::int64 count = 0;
    for (const auto& entry : juce::RangedDirectoryIterator (folder, true, "*", juce::File::findFiles,
                                                            juce::File::FollowSymlinks::no))
    {
        juce::ignoreUnused (entry);
        ++count;
    }
    return count;
}

juce::int64 getFolderSize (const juce::File& folder)
{
    juce::int64 bytes = 0;
    for (const auto& entry : juce::RangedDirectoryIterator (folder, true, "*", juce::File::findFilesAndDirectories,
                                                            juce::File::FollowSymlinks::no))
    {
        // The iterator's sizes come from what a link leads to: a link adds nothing here, or a
        // link to a large file elsewhere would count as content of this folder.
        if (! entry.getFile().isSymbolicLink())
            bytes += entry.getFileSize();
    }
    return bytes;
}
