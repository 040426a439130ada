#include "products/LibraryFolderChecks.h"

#include "modules/core/SystemUtilities.h"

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
