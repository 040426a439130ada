// The paths of a file list as the jobs resolve them, one per line of the input, with one
// resolver for the whole list: each result must be what resolving the path alone gives, and lie
// inside its variable's folder. (The file list's JSON can carry any character but a line end,
// as valid UTF-8.) The same lines are then the family's preset lists ("likes.csv",
// "history.csv", "bookmarks.csv"), read and rewritten by the catalogue's rename list when it
// moves a folder of presets.
#include "fuzz/FuzzManager.h"

#include "products/ListedPathResolver.h"
#include "products/ServerPath.h"

namespace
{
std::map<juce::String, juce::File> variables;
ProductManager* manager = nullptr;
juce::File library, userFolder;

/** The input as each of the family's preset lists, and a rename of the folder of presets they
    name moved and back. */
void renamePresets (const uint8_t* data, size_t size)
{
    for (const auto* list : { "likes.csv", "history.csv", "bookmarks.csv" })
        userFolder.getChildFile (list).replaceWithData (data, size);
    const auto preset = library.getChildFile ("Presets/Old/a.fxp");
    preset.getParentDirectory().createDirectory();
    preset.replaceWithText ("preset");
    manager->applyRename ("$morva$/Presets/Old/", "$morva$/Presets/New/");
    if (! library.getChildFile ("Presets/New/a.fxp").existsAsFile())
        __builtin_trap();
    library.getChildFile ("Presets").deleteRecursively();
}

/** True when the JSON parser the file list goes through takes these bytes as a string. */
bool isValidText (const std::string& bytes)
{
    try
    {
        (void) nlohmann::json (bytes).dump();
        return true;
    }
    catch (const nlohmann::json::exception&)
    {
        return false;
    }
}

juce::File folderOf (const juce::String& variable)
{
    const auto found = variables.find (variable);
    return found != variables.end() ? found->second : juce::File();
}
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    Kest::Fuzz::prepare();
    for (const auto* name : { "$morva$", "$brambler$", "$tmp$", "$app$", "$vst3$" })
        variables[name] = dataFolder.getChildFile (juce::String (name).removeCharacters ("$"));
    // A variable whose folder is the root: joining below it takes the resolver's other way.
    variables["$root$"] = juce::File ("/");

    // The family "MORVA" on a library folder, with its user folder (where its lists lie).
    manager = &Kest::Fuzz::makeManager();
    library = dataFolder.getChildFile ("morva-library");
    library.createDirectory();
    manager->setUserFolder (dataFolder.getChildFile ("user"), false);
    Kest::JsonFile familySettings (ProductManager::getFamilySettingsFile ("MORVA"));
    familySettings.setString ("/library_folder", library.getFullPathName());
    familySettings.save();
    manager->addFamily ("MORVA");
    userFolder = manager->getUserFolder ("MORVA");
    if (userFolder == juce::File() || ! userFolder.createDirectory())
        __builtin_trap();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    ListedPathResolver resolver (folderOf);
    const auto text = Kest::Fuzz::text (data, size);
    size_t start = 0;
    while (start <= text.size())
    {
        auto end = text.find ('\n', start);
        if (end == std::string::npos)
            end = text.size();
        const auto listed = text.substr (start, end - start);
        start = end + 1;
        // The file list's JSON parser lets only valid UTF-8 through, as it reads it: no overlong
        // forms, no surrogates, nothing past U+10FFFF (the framework's own check lets such through).
        if (! isValidText (listed))
            continue;

        const auto path = resolver (listed);
        const auto alone = ServerPath::resolve (juce::String::fromUTF8 (listed.data(), (int) listed.size()), folderOf);
        // A NUL ends the framework's text early: such a path names no file at all.
        const bool named = alone.isValid() && ! alone.isFolder && listed.find ('\0') == std::string::npos;
        const auto expected = named ? alone.file.getFullPathName() : juce::String();
        if (path != expected)
            __builtin_trap();

        if (path.isNotEmpty())
        {
            const auto file = juce::File (path);
            bool inside = false;
            for (const auto& [name, folder] : variables)
                inside = inside || file.isAChildOf (folder);
            if (! inside)
                __builtin_trap();
        }
    }
    renamePresets (data, size);
    Kest::Fuzz::endRun();
    return 0;
}
