#include "products/ListedPathResolver.h"

#include "products/ProductManager.h"
#include "products/ServerPath.h"

ListedPathResolver::ListedPathResolver (std::function<juce::File (const juce::String&)> lookUp) : folderOf (std::move (lookUp))
{
}

ListedPathResolver::ListedPathResolver (const ProductManager& manager)
    : ListedPathResolver ([&manager] (const juce::String& variable)
                          {
                              const auto path = manager.expandPath (variable);
                              return juce::File::isAbsolutePath (path) ? juce::File (path) : juce::File();
                          })
{
}

juce::File ListedPathResolver::folderOfVariable (const juce::String& variable)
{
    if (const auto found = variableFolders.find (variable); found != variableFolders.end())
        return found->second;
    const auto folder = folderOf ? folderOf (variable) : juce::File();
    variableFolders[variable] = folder;
    return folder;
}

juce::String ListedPathResolver::resolveWhole (const std::string& listed)
{
    const auto resolved = ServerPath::resolve (juce::String::fromUTF8 (listed.data(), (int) listed.size()),
                                               [this] (const juce::String& variable) { return folderOfVariable (variable); });
    return resolved.isValid() && ! resolved.isFolder ? resolved.file.getFullPathName() : juce::String();
}

juce::String ListedPathResolver::operator() (const std::string& listed)
{
    // No file name holds a NUL, and the framework's text would end at it: such a path names
    // nothing (the JSON of a file list can carry one as "\u0000").
    if (listed.find ('\0') != std::string::npos)
        return {};

    // "<folder><separator><name>": the folder part must hold a part of its own after the variable
    // and must not end with a separator; anything else takes the whole way.
    const auto separator = listed.find_last_of ("/\\");
    const auto variableEnd = listed.size() > 1 ? listed.find ('$', 1) : std::string::npos;
    if (separator == std::string::npos || separator + 1 == listed.size() || variableEnd == std::string::npos
        || separator <= variableEnd + 1 || listed[separator - 1] == '/' || listed[separator - 1] == '\\')
        return resolveWhole (listed);

    const auto name = juce::String::fromUTF8 (listed.data() + separator + 1, (int) (listed.size() - separator - 1));
    if (! ServerPath::isUsablePart (name))
        return {};

    auto found = listedFolders.find (std::string (listed, 0, separator));
    if (found == listedFolders.end())
    {
        // The folder as a path of its own, with the trailing separator that marks a folder.
        auto folderPath = listed.substr (0, separator) + "/";
        const auto resolved = ServerPath::resolve (juce::String::fromUTF8 (folderPath.data(), (int) folderPath.size()),
                                                   [this] (const juce::String& variable) { return folderOfVariable (variable); });
        auto full = resolved.isValid() ? resolved.file.getFullPathName() : juce::String();
        // Joining by hand matches the framework's own result only below a plain folder.
        if (full == "/" || full.startsWith ("//"))
            return resolveWhole (listed);
        found = listedFolders.emplace (listed.substr (0, separator), std::move (full)).first;
    }
    return found->second.isEmpty() ? juce::String() : found->second + "/" + name;
}
