#pragma once

#include <juce_core/juce_core.h>

// Where the plug-in files of a family lie once its installer has run, in which formats, and in
// which version. The installer is what a product's file list names; the plug-in files themselves
// go into the system's plug-in folders, which these functions know. No shared state: any thread.

/** One product's plug-in binaries. */
struct PluginInfo
{
    PluginInfo (const juce::String& family, const juce::String& productName, const juce::File& vst2Folder);

    juce::String family;      // the product's family, as "MORVA"
    juce::String productName; // the product's display name
    juce::String fileName;    // base name of the plug-in files: pluginFileName (family)
    juce::File vst2Folder;    // the VST2 folder when the record was made
};

/** One expected plug-in file of a product. */
struct PluginFormatInfo
{
    bool exists = false;  // the format's file or bundle folder exists
    juce::String format;  // "AAX", "VST" or "VST3"
    juce::String version; // "major.minor.build"; empty when the file carries no version
};

/** The family's first character in upper case and the rest in lower case ("MORVA" gives "Morva"). */
juce::String pluginFileName (const juce::String& family);

/** Every place where a file of the plug-in may lie, in a fixed order, whether it exists or not.
    Places whose base folder is unknown (an empty path) are left out. */
juce::Array<juce::File> installedPluginFiles (const PluginInfo& info);

/** True when any place of installedPluginFiles exists, as a file or as a folder. */
bool isPluginInstalled (const PluginInfo& info);

/** Deletes every existing place of installedPluginFiles, asking for administrator rights for what
    cannot be deleted directly. Reports nothing. */
void uninstallPluginFiles (const PluginInfo& info);

/** The formats the product is expected to have, in the order "AAX", "VST", "VST3", each with
    whether it exists and its file version. */
juce::Array<PluginFormatInfo> pluginFormats (const PluginInfo& info);

/** The version of the first existing format of pluginFormats; empty text when none exists. */
juce::String getInstalledPluginVersion (const PluginInfo& info);

/** True when the plug-in is installed and every expected format exists with exactly this version
    (by the program's version comparison). How an installer entry of a file list is judged. */
bool isPluginUpToDate (const PluginInfo& info, const juce::String& version);

/** The system's older VST2 folder when it holds the maker's legacy plug-in "morva.dll"; else an
    empty juce::File. */
juce::File getLegacyVst2Folder();

/** The file at a relative path below a folder, the path split on "\\" as well as "/"; an empty
    juce::File when the folder is empty. Each part names an existing file or folder whose name
    differs only in case when there is no exact match, as the names' own system would find it. */
juce::File pluginChildFile (const juce::File& folder, const juce::String& relativePath);
