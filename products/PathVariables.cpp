// Families and their folders: the path variables, the family settings files, the user-content
// root, the VST2 folder, the deep-verified flags and the product filter.

#include "products/ProductManager.h"

#include "modules/core/ElevatedFileOperations.h"
#include "modules/core/JsonFile.h"
#include "modules/core/Logging.h"
#include "modules/core/SystemUtilities.h"
#include "modules/platform/FileStatus.h"
#include "modules/platform/FileTree.h"
#include "modules/platform/Folders.h"
#include "modules/platform/System.h"
#include "modules/platform/TextInput.h"
#include "products/LibraryFolderChecks.h"
#include "products/PluginFiles.h"
#include "products/FirstRun.h"
#include "products/MessageThreadLock.h"
#include "products/MorvaContentCleanup.h"
#include "products/RealLocation.h"

#include <algorithm>
#include <set>
#include <string>
#include <string_view>

#include <sys/stat.h>
#include <unistd.h>

namespace
{
const char* const userFolderKey = "/user_folder";
const char* const libraryFolderKey = "/library_folder";
// The mount point of the volume the library folder was set on: when that volume is not mounted,
// the drive is missing, even though the folder's path would lie on another volume (the system's).
const char* const libraryVolumeKey = "/library_volume";
// A move of the library that was ended among the renames that close it: the folder its remaining
// entries are still in ("from") and the library folder they go into ("into"), which the move
// stored as the family's before its first rename.
const char* const libraryMoveKey = "/library_move";
const char* const libraryMoveFromKey = "/library_move/from";
const char* const libraryMoveIntoKey = "/library_move/into";
// The names of the entries the move had still to rename, as the move wrote them: a start renames
// these and nothing else.
const char* const libraryMoveNamesKey = "/library_move/names";
const char* const deepVerifiedKey = "/deep_verified";
// Set while the Morva registry value may still name another folder than "/library_folder": the
// settings are saved first, and a start that finds this writes the registry value the store did
// not get to write.
const char* const contentPathPendingKey = "/content_path_pending";

bool isMorva (const juce::String& family)
{
    return family.equalsIgnoreCase ("Morva");
}

juce::String variableOf (const juce::String& family)
{
    return "$" + family.toLowerCase() + "$";
}

/** A folder read from a settings file: only a full path names a folder. */
juce::File folderFromSetting (const juce::String& path)
{
    if (path.isEmpty() || ! juce::File::isAbsolutePath (path))
        return {};
    return juce::File (path);
}

/** Where an entry really is: the links of its folders resolved, but not its own. */
std::filesystem::path entryLocation (const std::string& entry)
{
    const auto folder = realLocation (std::filesystem::path (Kest::Platform::parentOf (entry)));
    return folder.empty() ? folder : folder / Kest::Platform::nameOf (entry);
}

/** A path as a key for folder comparisons: ending in "/", so that a key that begins another
    names a folder holding it. Empty for no path. */
std::string folderKey (const std::string& path)
{
    if (path.empty() || path.back() == '/')
        return path;
    return path + "/";
}

std::string nameKeyOf (const juce::File& folder)
{
    return folder == juce::File() ? std::string() : folderKey (folder.getFullPathName().toStdString());
}

std::string placeKeyOf (const juce::File& folder)
{
    return folder == juce::File() ? std::string() : folderKey (prospectiveLocation (folder).string());
}

/** How the folder keyed `a` stands to the one keyed `b`: "is", "lies inside", "holds" or empty. */
const char* relationOfKeys (const std::string& a, const std::string& b)
{
    if (a.empty() || b.empty())
        return nullptr;
    if (a.size() == b.size())
        return a == b ? "is" : nullptr;
    if (a.size() > b.size())
        return a.compare (0, b.size(), b) == 0 ? "lies inside" : nullptr;
    return b.compare (0, a.size(), a) == 0 ? "holds" : nullptr;
}

/** How folder `a` stands to folder `b`: the same folder, inside it or holding it, by name or
    where they really are (links resolved, folders not made yet taken by name); empty when
    neither holds the other. */
juce::String overlapBetween (const juce::File& a, const juce::File& b)
{
    auto relation = relationOfKeys (nameKeyOf (a), nameKeyOf (b));
    if (relation == nullptr)
        relation = relationOfKeys (placeKeyOf (a), placeKeyOf (b));
    return relation != nullptr ? juce::String (relation) : juce::String();
}

bool isEmptyFile (const juce::File& file)
{
    return file.getFullPathName().isEmpty();
}

juce::String accessText (int rights)
{
    static const char* const texts[] = { "no access at all",
                                         "list only (no read or write access)",
                                         "write only (no list or read)",
                                         "list / write (no read access)",
                                         "read only (no list or write)",
                                         "list / read (no write access)",
                                         "read / write (no list access)",
                                         "normal" };
    return texts[rights & 7];
}

/** The family's plug-in file name: first letter upper case, the rest lower case. */
juce::String pluginBaseName (const juce::String& family)
{
    return family.substring (0, 1).toUpperCase() + family.substring (1).toLowerCase();
}

/** The first free sibling "name (n).ext", counting from 2 (the name's bytes kept as they are). */
std::string numberedSibling (const std::string& file)
{
    const auto parent = Kest::Platform::parentOf (file);
    const auto name = Kest::Platform::nameOf (file);
    const auto dot = name.rfind ('.');
    const auto stem = dot != std::string::npos && dot > 0 ? name.substr (0, dot) : name;
    const auto extension = dot != std::string::npos ? name.substr (dot) : std::string();

    for (int n = 2;; ++n)
    {
        const auto candidate = parent + "/" + stem + " (" + std::to_string (n) + ")" + extension;
        if (! Kest::Platform::fileStatus (candidate).exists)
            return candidate;
    }
}

void deleteLitterAndFolderIfEmpty (const std::string& folder)
{
    for (const auto* litter : { "/.DS_Store", "/thumbs.db" })
        ::unlink ((folder + litter).c_str());
    if (std::vector<std::string> names; Kest::Platform::listFolder (folder, names) && names.empty())
        ::rmdir (folder.c_str());
}

/** The characters of a text in lower case, for matching without regard to case. */
std::u32string lowerCaseCharacters (const juce::String& text)
{
    std::u32string characters;
    for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
        characters.push_back ((char32_t) juce::CharacterFunctions::toLowerCase (*p));
    return characters;
}

/** Takes the member that a pointer of one step ("/name") names out of the settings. */
void removeMember (Kest::JsonFile& settings, const juce::String& pointer)
{
    if (auto* object = settings.root.getDynamicObject())
        object->removeProperty (pointer.substring (1));
}

/** A library folder stored in the settings that the registry does not name yet. */
void logContentPathLeftToNextStart (const juce::String& family)
{
    Kest::Logging::logMessage ("Failed to store the library folder of " + family + " in the registry; the next start tries again",
                               Kest::LogLevel::error);
}

/** A library folder that could not be stored: logged, and the cause returned to the caller. */
juce::Result notStored (const juce::String& family, const juce::String& cause)
{
    Kest::Logging::logMessage ("Failed to store the library folder of " + family + ": " + cause, Kest::LogLevel::error);
    return juce::Result::fail (cause);
}

/** Reads "YYYY-MM-DD" by position; a field that is not a plain decimal number is 0. */
int dateField (const juce::String& text, int start, int length)
{
    const auto field = text.substring (start, start + length);
    if (field.length() != length || ! field.containsOnly ("0123456789"))
        return 0;
    return field.getIntValue();
}
} // namespace

//==============================================================================
juce::File ProductManager::getFamilySettingsFile (const juce::String& family)
{
    return Kest::Platform::sharedDocumentsFolder().getChildFile ("Kest/" + family.toLowerCase() + "/settings.json");
}

bool ProductManager::isFamilyFolderAvailable (const juce::String& family) const
{
    const auto path = getPathVariable (family);
    if (path.isEmpty())
        return false;

    const juce::File folder (path);
    return folder.isDirectory() && isLibraryFolderWritable (folder);
}

//==============================================================================
// The search matches a piece of a name, case ignored: "?" stands for any one character and "*"
// for any run of them. Stars at the start of the search mean nothing and a run of them counts as
// one; the matcher only ever returns to the last star it passed, so a search takes at most (name
// length x search length) steps, however many stars it holds. A name without characters matches
// nothing. The search is read once for every name it is matched against.
ProductManager::Filter::Filter (const juce::String& search, int filterCode)
    : pattern (1, U'*'), code (filterCode), now (juce::Time::getCurrentTime())
{
    for (const auto c : lowerCaseCharacters (search.trimCharactersAtStart ("*")))
        if (c != U'*' || pattern.back() != U'*')
            pattern.push_back (c);
    if (pattern.back() != U'*')
        pattern.push_back (U'*');
}

bool ProductManager::Filter::nameMatches (const juce::String& name) const
{
    // A search of stars alone matches every name that has characters.
    if (pattern.size() == 1)
        return name.isNotEmpty();

    // No-break spaces are read as plain spaces.
    const auto text = lowerCaseCharacters (name.replaceCharacter ((juce::juce_wchar) 0x00a0, ' '));
    if (text.empty())
        return false;

    constexpr auto none = std::u32string::npos;
    size_t p = 0, t = 0, star = none, resumeAt = 0;
    while (t < text.size())
    {
        if (p < pattern.size() && pattern[p] == U'*')
        {
            star = p++;
            resumeAt = t;
        }
        else if (p < pattern.size() && (pattern[p] == U'?' || pattern[p] == text[t]))
        {
            ++p;
            ++t;
        }
        else if (star != none)
        {
            p = star + 1;
            t = ++resumeAt;
        }
        else
        {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == U'*')
        ++p;
    return p == pattern.size();
}

bool ProductManager::Filter::admits (const product::Instance& record) const
{
    if (! nameMatches (record.name))
        return false;

    const auto state = record.installState;
    const auto queueState = record.queueState;

    switch (code)
    {
        case 0: return true;
        case 1: return state == product::Installed || state == product::UpdateAvailable;
        case 2: return state != product::Installed && state != product::UpdateAvailable;
        case 3: return state == product::UpdateAvailable;
        case 4: return queueState == product::Queued || queueState == product::Downloading || queueState == product::Verifying;
        case 5: return record.isFree;
        case 6:
        {
            const auto date = juce::String::fromUTF8 (record.releaseDate.c_str());
            const juce::Time released (dateField (date, 0, 4), dateField (date, 5, 2) - 1, dateField (date, 8, 2), 0, 0, 0, 0, true);
            return (now - released).inDays() < 31.0;
        }
        default: return false;
    }
}

void ProductManager::applyFilter (const juce::String& search, int filter)
{
    const Filter test (search, filter);
    for (auto& [id, record] : products)
        record.visible = test.admits (record);
}

//==============================================================================
juce::String ProductManager::FolderOverlap::describe (const juce::String& subject) const
{
    return subject + " " + relation + " " + what + ", " + folder.getFullPathName() + ".";
}


ProductManager::KeptState ProductManager::keptState (const juce::String& family, const juce::StringArray& extraFamilies) const
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    KeptState state;
    state.userFolder = isEmptyFile (userFolder) ? juce::File() : userFolder;
    std::vector<juce::String> names (families.begin(), families.end());
    for (const auto& extra : extraFamilies)
        if (std::none_of (names.begin(), names.end(), [&extra] (const juce::String& name) { return name == extra; }))
            names.push_back (extra);
    std::stable_sort (names.begin(), names.end(), [] (const juce::String& a, const juce::String& b) { return a.compareIgnoreCase (b) < 0; });
    for (const auto& name : names)
        state.families.push_back ({ name, pathVariableFolder (variableOf (name)) });
    // The family's own settings folder also when the family is not registered yet.
    if (family.isNotEmpty() && std::none_of (names.begin(), names.end(), [&family] (const juce::String& name) { return name == family; }))
        state.extraSettingsOf.add (family);
    return state;
}

ProductManager::KeptFolders ProductManager::gatherKeptFolders (const KeptState& state)
{
    using Kind = KeptFolder::Kind;
    KeptFolders kept;
    const auto add = [&kept] (const juce::String& what, const juce::File& folder, const juce::String& owner, Kind kind)
    {
        if (folder != juce::File())
            kept.push_back ({ what, folder, owner, kind, nameKeyOf (folder), placeKeyOf (folder) });
    };

    for (const auto& [name, library] : state.families)
    {
        // One read of the family's settings for both of its stored folders.
        const Kest::JsonFile familySettings (getFamilySettingsFile (name));
        const auto what = "the library folder of " + name;
        add (what, library, name, Kind::library);
        add (what, folderFromSetting (familySettings.get (libraryFolderKey, juce::String())), name, Kind::library);
        const auto user = "the user folder of " + name;
        if (state.userFolder != juce::File())
            add (user, state.userFolder.getChildFile (name.toLowerCase()), name, Kind::userFolder);
        add (user, folderFromSetting (familySettings.get (userFolderKey, juce::String())), name, Kind::userFolder);
    }
    add ("the user content folder", state.userFolder, {}, Kind::userRoot);
    for (const auto& [name, library] : state.families)
        add ("the settings folder of " + name, getFamilySettingsFile (name).getParentDirectory(), name, Kind::settings);
    for (const auto& name : state.extraSettingsOf)
        add ("the settings folder of " + name, getFamilySettingsFile (name).getParentDirectory(), name, Kind::settings);
    add ("the program's data folder", Kest::Platform::dataFolder(), {}, Kind::program);
    add ("the program's temporary folder", Kest::Platform::userTempFolder(), {}, Kind::program);
    add ("the program's temporary folder", Kest::Platform::privateTempFolder(), {}, Kind::program);
    return kept;
}

std::optional<ProductManager::FolderOverlap> ProductManager::findOverlapIn (const KeptFolders& kept, const juce::File& folder,
                                                                            const juce::String& family, FolderRole role)
{
    using Kind = KeptFolder::Kind;
    if (folder == juce::File())
        return std::nullopt;

    const auto nameKey = nameKeyOf (folder);
    const auto placeKey = placeKeyOf (folder);
    for (const auto& entry : kept)
    {
        // A library is kept apart from the other families' libraries and from user folders; a
        // user folder from every library. Both from the settings and the program's folders.
        if (role == FolderRole::library && entry.kind == Kind::library && entry.owner.equalsIgnoreCase (family))
            continue;
        if (role == FolderRole::userFolder && (entry.kind == Kind::userFolder || entry.kind == Kind::userRoot))
            continue;

        auto relation = relationOfKeys (nameKey, entry.nameKey);
        if (relation == nullptr)
            relation = relationOfKeys (placeKey, entry.placeKey);
        if (relation != nullptr)
            return FolderOverlap { relation, entry.what, entry.folder };
    }
    return std::nullopt;
}

std::optional<ProductManager::FolderOverlap> ProductManager::findOverlap (const juce::File& folder, const juce::String& family,
                                                                          FolderRole role) const
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    // While a catalogue is read, the folders kept were gathered once for the whole read.
    if (keptDuringRead.has_value())
    {
        if (family.isEmpty() || std::any_of (keptDuringRead->begin(), keptDuringRead->end(), [&family] (const KeptFolder& entry)
                                             { return entry.kind == KeptFolder::Kind::settings && entry.owner == family; }))
            return findOverlapIn (*keptDuringRead, folder, family, role);
    }
    return findOverlapIn (gatherKeptFolders (keptState (family)), folder, family, role);
}

void ProductManager::keepDuringRead (const juce::String& family, const juce::File& library)
{
    if (keptDuringRead.has_value() && library != juce::File())
        keptDuringRead->push_back ({ "the library folder of " + family, library, family, KeptFolder::Kind::library, nameKeyOf (library),
                                     placeKeyOf (library) });
}

void ProductManager::verifyFamiliesInside (const juce::File& tree, const juce::String& except)
{
    verifyFamiliesInside (std::vector<juce::File> { tree }, except);
}

void ProductManager::verifyFamiliesInside (const std::vector<juce::File>& trees, const juce::String& except)
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    // Each tree and each library is resolved once.
    struct Tree
    {
        juce::File folder;
        std::string nameKey, placeKey;
    };
    std::vector<Tree> treeKeys;
    for (const auto& tree : trees)
        if (tree != juce::File())
            treeKeys.push_back ({ tree, nameKeyOf (tree), placeKeyOf (tree) });
    if (treeKeys.empty())
        return;

    for (const auto& other : families)
    {
        const auto library = pathVariableFolder (variableOf (other));
        if (other.equalsIgnoreCase (except) || library == juce::File())
            continue;
        const auto nameKey = nameKeyOf (library);
        const auto placeKey = placeKeyOf (library);
        const auto tree = std::find_if (treeKeys.begin(), treeKeys.end(), [&] (const Tree& keys)
        {
            for (const auto* relation : { relationOfKeys (nameKey, keys.nameKey), relationOfKeys (placeKey, keys.placeKey) })
                if (relation != nullptr && std::string_view (relation) != "holds")
                    return true;
            return false;
        });
        if (tree == treeKeys.end())
            continue;

        Kest::Logging::logMessage ("The library folder of " + other + ", " + library.getFullPathName() + ", lay inside "
                                       + tree->folder.getFullPathName()
                                       + ", which was moved: its products are verified again",
                                   Kest::LogLevel::warn);
        for (const auto id : productIds)
            if (const auto found = products.find (id); found != products.end() && found->second.family == other.toStdString())
                verifyProduct (id, true, true);
    }
}

//==============================================================================
juce::Result ProductManager::setUserFolder (const juce::File& root, bool move)
{
    Kest::Logging::logMessage ("User folder: " + root.getFullPathName(), Kest::LogLevel::info);

    if (isEmptyFile (root))
    {
        userFolder = root;
        return juce::Result::ok();
    }

    // Neither the new root nor a user folder that is moved away may overlap a library, the
    // settings or the program's own folders: the move would take or delete what they hold.
    // The folders kept are gathered once for all of these checks.
    const auto kept = gatherKeptFolders (keptState());
    auto overlap = findOverlapIn (kept, root, {}, FolderRole::userFolder);
    auto subject = "The user folder " + root.getFullPathName();
    for (size_t i = 0; move && ! overlap.has_value() && i < families.size(); ++i)
    {
        const Kest::JsonFile familySettings (getFamilySettingsFile (families[i]));
        const auto oldFolder = folderFromSetting (familySettings.get (userFolderKey, juce::String()));
        if (oldFolder != root.getChildFile (families[i].toLowerCase())
            && (overlap = findOverlapIn (kept, oldFolder, {}, FolderRole::userFolder)))
            subject = "The user folder of " + families[i] + ", " + oldFolder.getFullPathName() + ",";
    }
    if (overlap.has_value())
    {
        const auto cause = overlap->describe (subject);
        Kest::Logging::logMessage ("Refused user folder " + root.getFullPathName() + ": " + cause, Kest::LogLevel::error);
        return juce::Result::fail (cause);
    }

    userFolder = root;

    std::vector<juce::File> movedFolders;
    for (const auto& family : families)
    {
        Kest::JsonFile familySettings (getFamilySettingsFile (family));
        const auto oldFolder = folderFromSetting (familySettings.get (userFolderKey, juce::String()));
        const auto newFolder = root.getChildFile (family.toLowerCase());

        if (oldFolder.getFullPathName().equalsIgnoreCase (newFolder.getFullPathName()))
            continue;

        // Folders are compared where they really are: a new root that reaches the old folder
        // through a link holds the very same files, which must not be "moved" onto themselves.
        const auto oldPlace = realLocation (oldFolder);
        const auto newPlace = realLocation (newFolder);

        if (move && oldFolder.isDirectory() && oldPlace != newPlace)
        {
            // Names below the old folder are carried as the file system holds them, byte for byte.
            const auto oldPath = oldFolder.getFullPathName().toStdString();
            const auto newPath = newFolder.getFullPathName().toStdString();
            for (const auto& source : Kest::Platform::filesBelow (oldPath))
            {
                // A new folder inside the old one already holds its files.
                if (isWithin (entryLocation (source), newPlace))
                    continue;

                auto target = newPath + source.substr (oldPath.size());

                if (Kest::Platform::fileStatus (target).isFile)
                {
                    if (realLocation (std::filesystem::path (source)) == realLocation (std::filesystem::path (target)))
                        continue;
                    if (Kest::Platform::haveSameContent (source, target))
                    {
                        ::unlink (source.c_str());
                        continue;
                    }
                    target = numberedSibling (target);
                }

                Kest::Platform::createFolders (Kest::Platform::parentOf (target));
                juce::StringArray errors;
                Kest::Platform::moveFileReplacing (source, target, errors);
            }

            // Empty folders left behind go, from the deepest up to the old folder itself; the
            // folders above it are not ours to clean, and a link is never entered.
            std::vector<std::string> folders;
            Kest::Platform::visitTree (oldPath, [&folders] (const std::string& path, const struct stat& entry)
            {
                if (S_ISDIR (entry.st_mode))
                    folders.push_back (path);
            });
            std::stable_sort (folders.begin(), folders.end(),
                              [] (const std::string& a, const std::string& b) { return a.size() > b.size(); });
            for (const auto& folder : folders)
                if (const auto place = entryLocation (folder);
                    place != newPlace && ! isWithin (newPlace, place) && ! isWithin (place, newPlace))
                    deleteLitterAndFolderIfEmpty (folder);
            if (! isWithin (newPlace, oldPlace))
                deleteLitterAndFolderIfEmpty (oldPath);
        }

        newFolder.createDirectory();
        familySettings.setString (userFolderKey, newFolder.getFullPathName());
        familySettings.save();
        if (move && oldFolder != juce::File())
            movedFolders.push_back (oldFolder);
    }
    // Every family whose library lay in a folder moved away is verified again, once.
    verifyFamiliesInside (movedFolders, {});
    return juce::Result::ok();
}

void ProductManager::setVst2Folder (const juce::File& folder, bool move)
{
    if (move)
    {
        ElevatedFileOperations operations;
        for (const auto& family : families)
        {
            const auto name = pluginBaseName (family) + ".dll";
            const auto source = pluginChildFile (vst2Folder, name);
            const auto target = pluginChildFile (folder, name);
            if (! isEmptyFile (vst2Folder) && target != juce::File() && source.existsAsFile() && ! target.exists())
                operations.moveFile (source, target);
        }

        Kest::Logging::logMessage ("Requesting admin access to move vst2 plugin", Kest::LogLevel::warn);
        operations.execute (true);
        listeners.call ([] (Listener& l) { l.foldersChanged(); });
    }

    vst2Folder = folder;
    Kest::Logging::logMessage ("VST2 path: " + vst2Folder.getFullPathName(), Kest::LogLevel::info);
    listeners.call ([] (Listener& l) { l.foldersChanged(); });
}

//==============================================================================
bool ProductManager::isDeepVerified (const juce::String& family)
{
    const Kest::JsonFile familySettings (getFamilySettingsFile (family));
    if (familySettings.get (deepVerifiedKey, false))
        return true;
    return deepVerifiedFamilies[family];
}

void ProductManager::setDeepVerified (const juce::String& family)
{
    // A pool job gives up waiting for the lock when it is asked to stop, so that a message thread
    // emptying the pools cannot deadlock with it; the family is then verified again next time.
    const MessageThreadLock lock;
    if (! lock.lockWasGained())
        return;

    Kest::JsonFile familySettings (getFamilySettingsFile (family));
    setValueAtPointer (familySettings.root, deepVerifiedKey, true);
    deepVerifiedFamilies[family] = true;
    if (! familySettings.save())
        Kest::Logging::logMessage ("Failed to save: " + familySettings.getFile().getFullPathName(),
                                   Kest::LogLevel::error);
}

//==============================================================================
void ProductManager::addFamily (const juce::String& family)
{
    if (readingCatalogue)
        siblingsToLookAt.push_back (family);

    // In order without regard to case, after the names equal to it: one search per family, not
    // a sort of the whole list.
    families.insert (std::upper_bound (families.begin(), families.end(), family,
                                       [] (const juce::String& a, const juce::String& b) { return a.compareIgnoreCase (b) < 0; }),
                     family);

    Kest::JsonFile familySettings (getFamilySettingsFile (family));

    // The user folder always follows the user-content root (once there is one).
    if (! isEmptyFile (userFolder))
    {
        const auto userChild = userFolder.getChildFile (family.toLowerCase());
        if (folderFromSetting (familySettings.get (userFolderKey, juce::String())) != userChild)
        {
            userChild.createDirectory();
            familySettings.setString (userFolderKey, userChild.getFullPathName());
            familySettings.save();
        }
    }

    auto lib = folderFromSetting (familySettings.get (libraryFolderKey, juce::String())).getFullPathName();

    if (lib.isEmpty() && isMorva (family))
    {
        lib = folderFromSetting (juce::String (getRegistryString ("Kest", "Morva", "ContentPath", {})))
                  .getFullPathName();
        if (lib.isNotEmpty())
        {
            familySettings.setString (libraryFolderKey, lib);
            familySettings.save();
        }
    }

    if (lib.isEmpty())
    {
        // The proposal is made again at every start: one that cannot be stored still serves this run.
        const auto proposal = getDefaultLibraryFolder (family, true);
        if (setLibraryFolder (family, proposal, false).failed())
            useLibraryFolder (family, proposal, false);
    }
    else if (familySettings.get (libraryVolumeKey, juce::String()).isEmpty() && juce::File (lib).isDirectory())
    {
        // Settings of an earlier version: the folder is there, so its volume is the one.
        familySettings.setString (libraryVolumeKey, volumeRootOf (juce::File (lib)));
        familySettings.save();
    }

    if (lib.isNotEmpty())
    {
        // A library that overlaps another folder the program keeps (set so by an earlier
        // version) is not used: downloads, verifications and moves would take or delete what the
        // other folder holds. The setting stays, and nothing is moved, until the user chooses.
        if (const auto overlap = findOverlap (juce::File (lib), family, FolderRole::library))
        {
            const auto cause = overlap->describe ("The library folder of " + family + ", " + lib + ",");
            Kest::Logging::logMessage ("Refused library folder " + lib + " of " + family + ": " + cause, Kest::LogLevel::error);
            sendError ("Please set a valid library folder for " + family + "\n\n" + cause);
            lib = {};
        }
    }

    if (lib.isNotEmpty())
    {
        finishLibraryMove (family);
        if (isMorva (family))
            writePendingContentPath (family);
    }

    Kest::Logging::logMessage ("Family: " + family + " @ " + lib.quoted() + " : "
                                   + accessText (getAccessRights (lib)),
                               Kest::LogLevel::info);

    if (lib.isNotEmpty())
    {
        {
            const juce::ScopedWriteLock lock (pathVariablesLock);
            pathVariables[variableOf (family)] = juce::File (lib);
        }
        keepDuringRead (family, juce::File (lib));

        if (isMorva (family))
            taskPool.addJob (new CleanupMorvaContentJob (expandPath ("$morva$") + "/Presets/"), true);
    }

    listeners.call ([&family] (Listener& l) { l.familyAdded (family); });
}

juce::File ProductManager::getLibraryFolder (const juce::String& family) const
{
    const Kest::JsonFile familySettings (getFamilySettingsFile (family));
    return folderFromSetting (familySettings.get (libraryFolderKey, juce::String()));
}

bool ProductManager::isLibraryDrivePresent (const juce::String& family) const
{
    const Kest::JsonFile familySettings (getFamilySettingsFile (family));
    const auto folder = folderFromSetting (familySettings.get (libraryFolderKey, juce::String()));
    const auto volume = familySettings.get (libraryVolumeKey, juce::String());
    if (volume.isNotEmpty())
        return folder != juce::File() && isVolumeMounted (volume);
    return isOnPresentDrive (folder);
}

juce::Result ProductManager::setLibraryFolder (const juce::String& family, const juce::File& folder, bool createFolders)
{
    if (auto stored = storeLibraryFolder (family, folder); stored.failed())
        return stored;

    useLibraryFolder (family, folder, createFolders);
    return juce::Result::ok();
}

juce::Result ProductManager::storeLibraryFolder (const juce::String& family, const juce::File& folder, const juce::File& movedFrom,
                                                 const std::vector<std::string>& toRename)
{
    const auto path = folder.getFullPathName();

    // The folder is stored before it is used, so that this run and the next start use the same
    // library. The settings file, which a start reads, is saved first; the Morva plug-in finds its
    // content through the registry value, written next. Until it is, the settings say so, and a
    // start that finds them so writes it: a run ended between the two leaves no registry value
    // naming a folder the program has left, or one that a move has not filled.
    Kest::JsonFile previous (getFamilySettingsFile (family));
    Kest::JsonFile familySettings (getFamilySettingsFile (family));
    familySettings.setString (libraryFolderKey, path);
    familySettings.setString (libraryVolumeKey, volumeRootOf (folder));
    // A folder stored ends the record of an unfinished move: that move's entries go into the
    // folder it stored, and into no other.
    removeMember (familySettings, libraryMoveKey);
    if (movedFrom != juce::File())
    {
        familySettings.setString (libraryMoveFromKey, movedFrom.getFullPathName());
        familySettings.setString (libraryMoveIntoKey, path);
        juce::Array<juce::var> names;
        for (const auto& name : toRename)
            names.add (juce::String::fromUTF8 (name.data(), (int) name.size()));
        setValueAtPointer (familySettings.root, libraryMoveNamesKey, names);
    }
    if (isMorva (family))
        setValueAtPointer (familySettings.root, contentPathPendingKey, true);
    if (! familySettings.save())
        return notStored (family, "Cannot save " + familySettings.getFile().getFullPathName());
    if (! isMorva (family))
        return juce::Result::ok();

    if (! setRegistryString ("Kest", "Morva", "ContentPath", path.toStdString()))
    {
        // The plug-in would not find the folder: the settings go back to what they were. Settings
        // that cannot go back name the folder in use now, and the next start writes the registry.
        if (previous.save())
            return notStored (family, "Cannot save the content path of Morva in the registry");
        logContentPathLeftToNextStart (family);
        return juce::Result::ok();
    }

    // A mark that cannot be cleared only has the next start write the same value again (the
    // failed save logs itself).
    removeMember (familySettings, contentPathPendingKey);
    (void) familySettings.save();
    return juce::Result::ok();
}

void ProductManager::writePendingContentPath (const juce::String& family)
{
    Kest::JsonFile familySettings (getFamilySettingsFile (family));
    if (getValueAtPointer (familySettings.root, contentPathPendingKey, {}).isVoid())
        return;

    const auto path = folderFromSetting (familySettings.get (libraryFolderKey, juce::String())).getFullPathName();
    if (! setRegistryString ("Kest", "Morva", "ContentPath", path.toStdString()))
    {
        logContentPathLeftToNextStart (family);
        return;
    }
    removeMember (familySettings, contentPathPendingKey);
    (void) familySettings.save();
}

bool ProductManager::finishLibraryMove (const juce::String& family)
{
    Kest::JsonFile familySettings (getFamilySettingsFile (family));
    const auto record = getValueAtPointer (familySettings.root, libraryMoveKey, {});
    if (record.isVoid())
        return true;

    // The record is read from a file anyone may have written (a restored backup, a documents
    // folder synced from another computer, a hand edit): it renames only when it is what a move
    // of this family's library writes, and only the entries it names.
    const auto fromText = familySettings.get (libraryMoveFromKey, juce::String());
    const auto intoText = familySettings.get (libraryMoveIntoKey, juce::String());
    // Only a path from the root names a folder here: "~" would be read as the home folder.
    const auto from = fromText.startsWithChar ('/') ? folderFromSetting (fromText) : juce::File();
    const auto into = intoText.startsWithChar ('/') ? folderFromSetting (intoText) : juce::File();
    const auto names = getValueAtPointer (familySettings.root, libraryMoveNamesKey, {});
    std::set<juce::String> wanted;

    juce::String refusal;
    if (from == juce::File())
        refusal = "its old folder " + fromText.quoted() + " is no full path";
    else if (into == juce::File() || into != getLibraryFolder (family))
        refusal = "its new folder " + intoText.quoted() + " is not the library folder in use";
    else if (! names.isArray())
        refusal = "it names no entries to move (an earlier version wrote it); what is left stays in " + from.getFullPathName();
    else if (const auto relation = overlapBetween (from, into); relation.isNotEmpty())
        refusal = "its old folder " + relation + " the library folder in use";
    else if (const auto overlap = findOverlap (from, family, FolderRole::library))
        refusal = overlap->describe ("its old folder");
    else if (const auto unsuitable = unsuitableContentFolderBecause (from))
        refusal = "its old folder takes no content: " + *unsuitable;

    for (int i = 0; refusal.isEmpty() && names.isArray() && i < names.size(); ++i)
    {
        const auto name = names[i].isString() ? names[i].toString() : juce::String();
        if (name.isEmpty() || name == "." || name == ".." || name.containsAnyOf ("/\\") || name.containsChar (0))
            refusal = "it names " + (names[i].isString() ? name.quoted() : juce::JSON::toString (names[i], true))
                      + ", which is no entry of a folder";
        wanted.insert (name);
    }

    if (refusal.isNotEmpty())
    {
        Kest::Logging::logMessage ("Dropped the record of a move of the library of " + family + " from " + fromText.quoted() + " to "
                                       + intoText.quoted() + ", renaming nothing: " + refusal,
                                   Kest::LogLevel::warn);
        // Nothing was finished: a caller must not take the move for complete.
        removeMember (familySettings, libraryMoveKey);
        (void) familySettings.save();
        return false;
    }
    else
    {
        // Everything the old folder held is in one of the two: what was copied is in both, what
        // was renamed in the library only, and the rest in the old folder only. The entries the
        // move had still to rename are renamed, never replacing anything; nothing is deleted. A
        // library whose drive is not there (and the old folder, on the same drive, with it)
        // waits for a start that finds it.
        juce::StringArray errors;
        if (! into.isDirectory())
            errors.add ("Cannot find " + into.getFullPathName());
        else if (from.isDirectory())
            Kest::Platform::renameMissingEntries (from.getFullPathName().toStdString(), into.getFullPathName().toStdString(), errors,
                                                  [&wanted] (const std::string& name)
            {
                return wanted.count (juce::String::fromUTF8 (name.data(), (int) name.size())) > 0;
            });

        if (! errors.isEmpty())
        {
            Kest::Logging::logMessage ("Failed to finish moving the library of " + family + " from " + from.getFullPathName()
                                           + " to " + into.getFullPathName() + "; the next start tries again\n"
                                           + errors.joinIntoString ("\n"),
                                       Kest::LogLevel::error);
            return false;
        }
        Kest::Logging::logMessage ("Finished moving the library of " + family + " from " + from.getFullPathName() + " to "
                                       + into.getFullPathName(),
                                   Kest::LogLevel::info);
    }

    // A record that cannot be cleared only has the next start look again, and find nothing to do
    // (the failed save logs itself).
    removeMember (familySettings, libraryMoveKey);
    (void) familySettings.save();
    return true;
}

void ProductManager::useLibraryFolder (const juce::String& family, const juce::File& folder, bool createFolders)
{
    const auto path = folder.getFullPathName();
    {
        // An empty folder would turn "$family$/x" into a path below the file-system root: the
        // family has no variable until it has a folder.
        const juce::ScopedWriteLock lock (pathVariablesLock);
        if (path.isEmpty())
            pathVariables.erase (variableOf (family));
        else
            pathVariables[variableOf (family)] = folder;
    }
    keepDuringRead (family, folder);

    if (createFolders)
        createLibraryFolders();

    // Every product of the family is verified in depth, and downloaded again when outdated.
    const auto familyText = family.toStdString();
    for (const auto id : productIds)
        if (const auto found = products.find (id); found != products.end() && found->second.family == familyText)
            verifyProduct (id, true, true);

    // The family's first run again, for the new folder.
    queueFirstRun (family);

    // The remembered auto-downloads follow the folder.
    for (const auto& [target, url] : autoDownloads)
        runAutoDownload (target, url);

    listeners.call ([] (Listener& l) { l.foldersChanged(); });
}

juce::File ProductManager::getDefaultLibraryFolder (const juce::String& family, bool preferSibling) const
{
    if (preferSibling)
    {
        if (readingCatalogue)
        {
            // A catalogue read proposes a folder for every new family: each other family's
            // settings are read and its folder looked at once per read, not once per family.
            for (const auto& other : std::exchange (siblingsToLookAt, {}))
                if (const auto library = getLibraryFolder (other); library.isDirectory())
                    siblingLibraries.emplace (other, library);
            for (const auto& [other, library] : siblingLibraries)
                if (other != family)
                    return library.getParentDirectory().getChildFile (family + " library");
            return getDefaultLibraryFolder (family, false);
        }

        for (const auto& other : families)
        {
            if (other == family)
                continue;
            const auto library = getLibraryFolder (other);
            if (library.isDirectory())
                return library.getParentDirectory().getChildFile (family + " library");
        }
    }

    const auto candidates = getDefaultFolderCandidates();
    if (candidates.empty())
        return {};
    return juce::File (candidates.front().first).getChildFile (family + " library");
}

std::vector<std::pair<juce::String, juce::int64>> ProductManager::getDefaultFolderCandidates() const
{
    auto& machine = Kest::Platform::system();
    auto volumes = Kest::Platform::currentVolumes();
    std::sort (volumes.begin(), volumes.end(), [] (const auto& a, const auto& b) { return a.root < b.root; });

    // The volume of the home folder offers the home folder: the user can always create folders
    // there, where the volume's root (the system's "/") is the administrator's.
    const juce::File home (machine.homeFolder());
    const auto homeVolume = juce::File::isAbsolutePath (home.getFullPathName()) ? volumeRootOf (home) : juce::String();

    std::vector<std::pair<juce::String, juce::int64>> candidates;
    for (const auto& volume : volumes)
    {
        if (volume.removable)
            continue;

        const juce::File root (volume.root);
        const bool isHomeVolume = root.getFullPathName() == homeVolume;
        const auto folder = (isHomeVolume ? home : root).getChildFile ("Kest");

        // Another volume only where the user may write: its "Kest" folder, or its root to make one.
        if (! isHomeVolume)
        {
            const auto access = machine.pathAccess ((folder.isDirectory() ? folder : root).getFullPathName());
            if (! access.exists || ! access.write || ! access.execute)
                continue;
        }
        candidates.emplace_back (folder.getFullPathName(), machine.volumeFreeBytes (folder.getFullPathName()));
    }

    std::stable_sort (candidates.begin(), candidates.end(),
                      [] (const auto& a, const auto& b) { return a.second > b.second; });
    return candidates;
}

//==============================================================================
juce::File ProductManager::pathVariableFolder (const juce::String& variable) const
{
    const juce::ScopedReadLock lock (pathVariablesLock);
    const auto found = pathVariables.find (variable);
    return found != pathVariables.end() ? found->second : juce::File();
}

ServerPath ProductManager::resolveServerPath (const juce::String& path, const juce::String& purpose) const
{
    auto resolved = ServerPath::resolve (path, [this] (const juce::String& variable) { return pathVariableFolder (variable); });

    if (! resolved.isValid())
        Kest::Logging::logMessage (resolved.describeRefusal (path, purpose), Kest::LogLevel::error);
    return resolved;
}
