/*
 * Holds process-wide values read from environment variables during static initialisation, each
 * falling back to a default when its variable is unset or empty. The trusted CA file lives in a
 * function-local static read on first use, and every read or write of it takes caLock.
 */
#include "modules/core/Globals.h"

#include "modules/platform/Folders.h"

#include <cstdlib>
#include <mutex>

namespace
{
juce::String environmentText (const char* name, const juce::String& fallback)
{
    // An unset variable and an empty one both give the fallback.
    if (const char* value = std::getenv (name); value != nullptr && *value != 0)
        return juce::String::fromUTF8 (value);
    return fallback;
}

std::mutex caLock;
juce::File& caFileStorage()
{
    static juce::File file (environmentText ("KEST_CA_FILE", {}));
    return file;
}
} // namespace

// Where Kest::Platform::dataFolder() is, not created: loading the program writes nothing (the
// program creates the folder as it starts).
juce::File dataFolder { environmentText ("KEST_DATA_DIR", juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
                                                              .getChildFile ("Kest/zubit")
                                                              .getFullPathName()) };
// All trailing slashes are trimmed so callers can append paths directly; a value ending in "//"
// loses both.
juce::String serverBase = environmentText ("KEST_SERVER_BASE", "https://zubit.kest.example").trimCharactersAtEnd ("/");
const juce::String platformName = "windows";

namespace Kest
{
juce::File getTrustedCaFile()
{
    std::lock_guard<std::mutex> lock (caLock);
    return caFileStorage();
}

void setTrustedCaFile (const juce::File& caFile)
{
    std::lock_guard<std::mutex> lock (caLock);
    caFileStorage() = caFile;
}
} // namespace Kest
