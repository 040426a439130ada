// Single files named by the catalogue that are kept up to date in the content folders: fetched
// after every catalogue load and again whenever a family's library folder changes.

#include "products/ProductManager.h"

#include "modules/core/Logging.h"
#include "modules/core/SystemUtilities.h"
#include "modules/platform/AtomicFile.h"
#include "products/RealLocation.h"

namespace
{
const char* const purpose = "auto-download";

void logRefused (const juce::String& target, const juce::String& reason)
{
    Kest::Logging::logMessage ("Refused path in the " + juce::String (purpose) + ": " + ServerPath::forLog (target).quoted()
                                   + " (" + reason + ")",
                               Kest::LogLevel::error);
}

/** The target's location now, or an empty file (logged) when the server's name may not be
    written to: a malformed name, an unknown variable or a folder. */
juce::File resolveTarget (const ProductManager& manager, const juce::String& target, ServerPath& resolved)
{
    resolved = manager.resolveServerPath (target, purpose);
    if (! resolved.isValid())
        return {};
    if (resolved.isFolder)
    {
        logRefused (target, "names a folder");
        return {};
    }
    return resolved.file;
}

/** Writes a fetched file over its target; the target is looked up again, so that a library
    folder changed meanwhile is the one written to. */
void writeAutoDownload (const ProductManager& manager, const juce::String& target, const juce::MemoryBlock& data)
{
    ServerPath resolved;
    const auto file = resolveTarget (manager, target, resolved);
    if (file == juce::File())
        return;

    const auto path = file.getFullPathName();
    const auto folder = file.getParentDirectory();

    if (folder.isDirectory())
    {
        // A link inside the variable's folder must not carry the file somewhere else.
        const juce::File variableFolder (manager.getPathVariable (resolved.variable.substring (1, resolved.variable.length() - 1)));
        if (! liesWithinFolder (file, variableFolder))
        {
            logRefused (target, "a link leads outside the variable's folder");
            return;
        }
    }

    if (! isFolderWritable (folder))
    {
        Kest::Logging::logMessage ("Write failed: " + path + ". Folder does not exist or is not writeable.", Kest::LogLevel::error);
        return;
    }

    // Written whole beside the target and then put in its place: a write that fails half-way
    // leaves the previous file as it was.
    if (! Kest::Platform::writeFileAtomically (file, data.getData(), data.getSize()))
        Kest::Logging::logMessage ("Write failed: " + path, Kest::LogLevel::error);
}
} // namespace

void ProductManager::addAutoDownload (juce::String target, juce::String url)
{
    autoDownloads.emplace_back (target, url);
    runAutoDownload (target, url);
}

void ProductManager::runAutoDownload (juce::String target, juce::String url)
{
    // A name that could never be written is not fetched.
    ServerPath resolved;
    if (resolveTarget (*this, target, resolved) == juce::File())
        return;

    juce::WeakReference<ProductManager> weakManager (selfReference);
    downloadManager.startAsyncDownload (url, {}, [weakManager, target] (Kest::DownloadManager::DownloadResult result)
    {
        // A failed download leaves the target alone; the download manager has logged it.
        auto* manager = weakManager.get();
        if (manager == nullptr || ! result.ok)
            return;

        writeAutoDownload (*manager, target, result.data);
    });
}
