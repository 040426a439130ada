#include "products/ListedPathResolver.h"

#include "products/DownloadJob.h"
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

namespace
{
/** True for a name of printable ASCII only that ServerPath::isUsablePart accepts (not empty, not
    "." or "..", no ":" or "$"); false says nothing about any other name. */
bool isPlainUsableName (const char* name, size_t size)
{
    if (size == 0 || (name[0] == '.' && (size == 1 || (size == 2 && name[1] == '.'))))
        return false;
    for (size_t i = 0; i < size; ++i)
        if (const auto c = (unsigned char) name[i]; c < 0x20 || c >= 0x7f || c == ':' || c == '$')
            return false;
    return true;
}
} // namespace

const ListedPathResolver::Folder& ListedPathResolver::listedFolder (const std::string& listed, size_t separator)
{
    if (last != nullptr && lastListed.size() == separator && listed.compare (0, separator, lastListed) == 0)
        return *last;

    lastListed.assign (listed, 0, separator);
    auto found = listedFolders.find (lastListed);
    if (found == listedFolders.end())
    {
        // The folder as a path of its own, with the trailing separator that marks a folder.
        const auto folderPath = lastListed + "/";
        const auto resolved = ServerPath::resolve (juce::String::fromUTF8 (folderPath.data(), (int) folderPath.size()),
                                                   [this] (const juce::String& variable) { return folderOfVariable (variable); });
        Folder folder;
        folder.full = resolved.isValid() ? resolved.file.getFullPathName() : juce::String();
        folder.bytes = folder.full.toStdString();
        // Joining by hand matches the framework's own result only below a plain folder.
        folder.whole = folder.full == "/" || folder.full.startsWith ("//");
        found = listedFolders.emplace (lastListed, std::move (folder)).first;
    }
    last = &found->second;
    return *last;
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

    // A plain name is joined as it stands; any other is judged and joined as the framework reads it.
    const auto* nameBytes = listed.data() + separator + 1;
    auto nameSize = listed.size() - separator - 1;
    juce::String name;
    if (! isPlainUsableName (nameBytes, nameSize))
    {
        name = juce::String::fromUTF8 (nameBytes, (int) nameSize);
        if (! ServerPath::isUsablePart (name))
            return {};
        nameBytes = name.toRawUTF8();
        nameSize = name.getNumBytesAsUTF8();
    }

    const auto& folder = listedFolder (listed, separator);
    if (folder.whole)
        return resolveWhole (listed);
    if (folder.full.isEmpty())
        return {};

    // Both parts are valid UTF-8 already (the folder's from the framework, the name plain or
    // the framework's reading of it): the joined bytes are taken as they stand.
    joined.assign (folder.bytes).append (1, '/').append (nameBytes, nameSize);
    return { juce::CharPointer_UTF8 (joined.data()), juce::CharPointer_UTF8 (joined.data() + joined.size()) };
}

//==============================================================================
ListedFileClashes::ListedFileClashes (bool checkTemporaries, size_t entries) : temporariesToo (checkTemporaries)
{
    byTarget.reserve (entries);
    if (temporariesToo)
        temporaries.reserve (entries);
}

ListedFileClashes::Clash ListedFileClashes::add (const juce::String& target, juce::int64 size, juce::uint32 crc, juce::int64 mtime)
{
    const auto [at, added] = byTarget.emplace (target, Contents { size, crc, mtime });
    if (! added)
        return at->second.size != size || at->second.crc != crc || at->second.mtime != mtime ? Clash::otherContents : Clash::none;
    if (! temporariesToo)
        return Clash::none;

    // Either order: this file is the temporary of one noted before, or one noted before is this one's.
    if (temporaries.count (target) > 0)
        return Clash::temporaryFile;
    auto temporary = ProductManager::DownloadJob::temporaryPathFor (target);
    if (byTarget.count (temporary) > 0)
        return Clash::temporaryFile;
    temporaries.insert (std::move (temporary));
    return Clash::none;
}
