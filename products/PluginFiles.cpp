#include "products/PluginFiles.h"

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "modules/core/ElevatedFileOperations.h"
#include "modules/core/Logging.h"
#include "modules/core/SystemUtilities.h"
#include "modules/platform/FileTree.h"
#include "modules/platform/Folders.h"
#include "modules/platform/System.h"

namespace
{
juce::File commonFilesFolder()
{
    return Kest::Platform::environmentFolder ("CommonProgramFiles");
}

juce::File commonFilesX86Folder()
{
    return Kest::Platform::environmentFolder ("CommonProgramFiles(x86)");
}

juce::File programsFolder()
{
    return Kest::Platform::environmentFolder ("ProgramFiles");
}

bool existsAsFileOrFolder (const juce::File& file)
{
    return file != juce::File() && file.exists();
}

/** The machine's VST2 folder setting as text: a text value as it is, a number as its decimal text.
    Where the system keeps no such value, the system's VST2 folder stands in for it. */
juce::String systemVst2FolderSetting()
{
    const auto value = Kest::Platform::system().registryValue (Kest::Platform::RegistryHive::localMachine,
                                                               "Software\\VST", "VSTPluginsPath");
    if (value.isVoid() || value.isUndefined())
        return Kest::Platform::systemVst2Folder().getFullPathName();
    if (value.isInt() || value.isInt64() || value.isBool())
        return juce::String ((juce::int64) value);
    if (value.isString())
        return value.toString();
    return {};
}
} // namespace

//==============================================================================
PluginInfo::PluginInfo (const juce::String& familyName, const juce::String& name, const juce::File& folder)
    : family (familyName), productName (name), fileName (pluginFileName (familyName)), vst2Folder (folder)
{
}

juce::String pluginFileName (const juce::String& family)
{
    if (family.isEmpty())
        return {};
    return family.substring (0, 1).toUpperCase() + family.substring (1).toLowerCase();
}

namespace
{
/** The child of that name, whatever the name holds: a name given as such never reads as a path of
    its own (the framework takes one that starts with "~" for a home folder). */
juce::File plainChild (const juce::File& folder, const juce::String& name)
{
    return juce::File (folder.getFullPathName().trimCharactersAtEnd ("/") + "/" + name);
}

/** The child of that name; when there is none, an existing child whose name differs only in
    case (the names come from a system whose file names ignore case). */
juce::File childIgnoringCase (const juce::File& folder, const juce::String& name)
{
    const auto exact = plainChild (folder, name);
    if (exact.exists() || ! folder.isDirectory())
        return exact;

    // The names as the file system holds them: one that is no valid text is another file, however
    // a loose reading of its bytes would spell it.
    std::vector<std::string> names;
    Kest::Platform::listFolder (folder.getFullPathName().toStdString(), names);
    for (const auto& found : names)
        if (Kest::Platform::isValidUtf8 (found))
            if (const auto text = juce::String::fromUTF8 (found.data(), (int) found.size()); text.equalsIgnoreCase (name))
                return plainChild (folder, text);
    return exact;
}
} // namespace

juce::File pluginChildFile (const juce::File& folder, const juce::String& relativePath)
{
    if (folder == juce::File())
        return {};

    auto file = folder;
    for (const auto& part : juce::StringArray::fromTokens (relativePath, "\\/", {}))
    {
        // Only plain names: never a step out of the base folder.
        if (part.isEmpty() || part == "." || part == "..")
            continue;
        file = childIgnoringCase (file, part);
    }
    return file;
}

juce::Array<juce::File> installedPluginFiles (const PluginInfo& info)
{
    const auto& n = info.fileName;
    juce::Array<juce::File> candidates;

    const auto add = [&candidates] (const juce::File& file)
    {
        if (file != juce::File())
            candidates.add (file);
    };

    add (pluginChildFile (info.vst2Folder, n + ".dll"));

    if (const auto legacy = getLegacyVst2Folder(); legacy != juce::File())
        add (pluginChildFile (legacy, n + ".dll"));

    if (const auto programs = pluginChildFile (programsFolder(), juce::String (Kest::Platform::vst2FolderName) + "\\" + n + ".dll"); programs != juce::File())
    {
        const auto path = programs.getFullPathName();
        if (std::none_of (candidates.begin(), candidates.end(),
                          [&path] (const juce::File& f) { return f.getFullPathName().equalsIgnoreCase (path); }))
            candidates.add (programs);
    }

    const auto x86 = commonFilesX86Folder();
    add (pluginChildFile (x86, "Digidesign\\DAE\\Plug-Ins\\" + n + ".dpm"));
    add (pluginChildFile (x86, "Digidesign\\DAE\\Plug-Ins\\" + n + ".dpm.rsr"));
    add (pluginChildFile (x86, "Avid\\Audio\\Plug-Ins\\" + n + ".aaxplugin"));

    const auto common = commonFilesFolder();
    add (pluginChildFile (common, "VST3\\" + n + ".vst3"));
    add (pluginChildFile (common, "Avid\\Audio\\Plug-Ins\\" + n + ".aaxplugin"));

    return candidates;
}

bool isPluginInstalled (const PluginInfo& info)
{
    for (const auto& candidate : installedPluginFiles (info))
        if (existsAsFileOrFolder (candidate))
            return true;
    return false;
}

void uninstallPluginFiles (const PluginInfo& info)
{
    Kest::Logging::logMessage ("Requesting admin access to uninstall plugin", Kest::LogLevel::warn);

    ElevatedFileOperations operations;
    for (const auto& candidate : installedPluginFiles (info))
        if (existsAsFileOrFolder (candidate))
            operations.deleteFile (candidate);

    operations.execute (true);
}

juce::Array<PluginFormatInfo> pluginFormats (const PluginInfo& info)
{
    const auto& n = info.fileName;
    std::map<juce::String, juce::File> expected; // ordered by format name: "AAX", "VST", "VST3"

    if (info.productName.containsIgnoreCase ("MORVA") || info.productName.containsIgnoreCase ("BRAMBLER"))
        expected["VST"] = pluginChildFile (info.vst2Folder, n + ".dll");

    if (! info.productName.equalsIgnoreCase ("MORVA2"))
    {
        const auto bundle = pluginChildFile (commonFilesFolder(), "VST3\\" + n + ".vst3");
        if (bundle != juce::File() && bundle.isDirectory())
            expected["VST3"] = pluginChildFile (bundle, "Contents\\x86_64-win\\" + n + ".vst3");
        else
            expected["VST3"] = bundle; // a single file, or nothing there
    }

    if (! info.productName.containsIgnoreCase ("Editor"))
        expected["AAX"] = pluginChildFile (commonFilesFolder(),
                                           "Avid\\Audio\\Plug-Ins\\" + n + ".aaxplugin\\Contents\\x64\\" + n + ".aaxplugin");

    juce::Array<PluginFormatInfo> formats;
    for (const auto& [format, file] : expected)
    {
        PluginFormatInfo entry;
        entry.format = format;
        entry.exists = existsAsFileOrFolder (file);
        entry.version = file != juce::File() ? getFileVersionString (file.getFullPathName()) : juce::String();
        formats.add (entry);
    }
    return formats;
}

juce::String getInstalledPluginVersion (const PluginInfo& info)
{
    for (const auto& format : pluginFormats (info))
        if (format.exists)
            return format.version;
    return {};
}

bool isPluginUpToDate (const PluginInfo& info, const juce::String& version)
{
    if (! isPluginInstalled (info))
        return false;

    for (const auto& format : pluginFormats (info))
        if (! format.exists || compareVersions (format.version.toStdString(), version.toStdString()) != 0)
            return false;
    return true;
}

juce::File getLegacyVst2Folder()
{
    const auto text = systemVst2FolderSetting();
    if (text.isEmpty() || ! juce::File::isAbsolutePath (text))
        return {};

    const juce::File folder (text);
    if (folder.isDirectory() && pluginChildFile (folder, "morva.dll").existsAsFile())
        return folder;
    return {};
}
