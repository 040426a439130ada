#pragma once

#include "modules/core/Logging.h"
#include "modules/platform/AtomicFile.h"
#include "modules/platform/Folders.h"
#include "modules/platform/System.h"
#include "tests/products/ProductManagerTestSupport.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <functional>
#include <map>
#include <string>
#include <vector>

/** Reaches the manager's private completions, as the request queue and the pools would. */
struct ProductManagerTestAccess
{
    static void parseCatalogue (ProductManager& manager, const std::string& body, bool ok = true)
    {
        Kest::DownloadManager::DownloadResult result;
        result.ok = ok;
        result.data.append (body.data(), body.size());
        manager.parseCatalogue (result);
    }

    static bool updateFileList (ProductManager& manager, product::Instance& record, const juce::String& text)
    {
        return manager.updateFileList (record, text);
    }

    static void applyFileList (ProductManager& manager, product::Instance& record, const std::string& text)
    {
        manager.applyFileList (record, nlohmann::json::parse (text));
    }

    static int catalogueParses (const ProductManager& manager) { return manager.catalogueParses; }

    /** Marks a product's list as being replaced, or no longer, as a list on its way does, and
        wakes the jobs that wait for it. */
    static void setFileListBusy (ProductManager& manager, product::Instance& record, bool busy)
    {
        record.fileListBusy = busy;
        manager.fileListsChanged();
    }
};

namespace Kest::Test
{
/** The log lines written from its construction on. */
class LogWatch
{
public:
    LogWatch() : start (Kest::Logging::getInstance()->getEntries().size()) {}

    std::vector<std::pair<juce::String, int>> lines() const
    {
        std::vector<std::pair<juce::String, int>> result;
        const auto entries = Kest::Logging::getInstance()->getEntries();
        for (int i = start; i < entries.size(); ++i)
            result.emplace_back (entries[i].text, entries[i].level);
        return result;
    }

    bool contains (const juce::String& text, int level) const
    {
        for (const auto& [line, lineLevel] : lines())
            if (line == text && lineLevel == level)
                return true;
        return false;
    }

    bool containsStart (const juce::String& start, int level) const
    {
        for (const auto& [line, lineLevel] : lines())
            if (line.startsWith (start) && lineLevel == level)
                return true;
        return false;
    }

private:
    int start;
};

/** A catalogue of `count` families named `prefix` + number (codes in lower case), each with one
    expansion (ids from `firstId` on), as a server with many small families sends it. */
inline nlohmann::json catalogueOfFamilies (const std::string& prefix, int count, int firstId = 900001)
{
    nlohmann::json catalogue { { "families", nlohmann::json::array() }, { "familyNames", nlohmann::json::object() },
                               { "categories", nlohmann::json::object() }, { "data", nlohmann::json::object() } };
    for (int i = 0; i < count; ++i)
    {
        const auto name = prefix + std::to_string (i);
        auto code = name;
        std::transform (code.begin(), code.end(), code.begin(), [] (unsigned char c) { return (char) std::tolower (c); });
        catalogue["families"].push_back (code);
        catalogue["familyNames"][code] = name;
        catalogue["categories"][code] = nlohmann::json::array ({ "exp" });
        catalogue["data"][code]["exp"] = nlohmann::json::array ({ { { "PRODUCT_ID", std::to_string (firstId + i) },
                                                                     { "FAMILY", name },
                                                                     { "CATEGORY", "exp" },
                                                                     { "DISPLAY_NAME", name + " Sounds" },
                                                                     { "VERSION", "1.0.0" },
                                                                     { "LAST_MODIFICATION", "2024-06-06 06:06:06" } } });
    }
    return catalogue;
}

/** Records what the manager tells its listeners and broadcasts. */
struct RecordingListener : ProductManager::Listener, juce::ActionListener
{
    void familyAdded (const juce::String& family) override { events.push_back ("familyAdded:" + family); }
    void foldersChanged() override { events.push_back ("foldersChanged"); }
    void productsChanged() override { events.push_back ("productsChanged"); }
    void fileListUpdated (int id) override { events.push_back ("fileListUpdated:" + juce::String (id)); }
    void actionListenerCallback (const juce::String& message) override { actions.push_back (message); }

    int count (const juce::String& event) const { return (int) std::count (events.begin(), events.end(), event); }

    std::vector<juce::String> events;
    std::vector<juce::String> actions;
};

/** The machine seen by the manager: its drives and an in-memory registry. */
struct FakeMachine : Kest::Platform::LinuxSystem
{
    juce::Array<Kest::Platform::Volume> volumeList;
    std::map<juce::String, juce::String> registry; // key path + "|" + value name -> text
    int volumeReads = 0; // the mount table read, as the real machine would (message thread)

    juce::Array<Kest::Platform::Volume> volumes() override
    {
        ++volumeReads;
        return volumeList;
    }

    void setVolumes (std::initializer_list<Kest::Platform::Volume> list)
    {
        volumeList.clearQuick();
        for (const auto& volume : list)
            volumeList.add (volume);
    }

    /** The user's home folder; the real one while empty. */
    juce::String home;
    /** Paths the user may not write (as folders of another account or the system's). */
    juce::StringArray lockedPaths;

    juce::String homeFolder() override { return home.isNotEmpty() ? home : LinuxSystem::homeFolder(); }

    /** Set: the file system a path lies on as the machine reads it (a device number, or none
        where the path cannot be read), in place of the real one: a drive that goes away. Set
        before the work that reads it begins. */
    std::function<std::optional<juce::uint64> (const juce::String& path)> fileSystemSeen;

    std::optional<juce::uint64> fileSystemOf (const juce::String& path) override
    {
        return fileSystemSeen ? fileSystemSeen (path) : LinuxSystem::fileSystemOf (path);
    }

    Kest::Platform::PathAccess pathAccess (const juce::String& path) override
    {
        auto access = LinuxSystem::pathAccess (path);
        if (lockedPaths.contains (path))
            access.write = false;
        return access;
    }

    juce::var registryValue (Kest::Platform::RegistryHive, const juce::String& keyPath, const juce::String& valueName) override
    {
        const auto values = registryNow();
        const auto found = values.find (keyPath + "|" + valueName);
        return found != values.end() ? juce::var (found->second) : juce::var();
    }

    bool setRegistryValue (Kest::Platform::RegistryHive, const juce::String& keyPath, const juce::String& valueName,
                           const juce::String& value) override
    {
        if (refusesRegistryWrites)
            return false;
        if (registryWriteSeen)
            registryWriteSeen (value, false);
        registry = registryNow();
        registry[keyPath + "|" + valueName] = value;
        if (registryStore != juce::File())
        {
            auto* values = new juce::DynamicObject();
            for (const auto& [key, text] : registry)
                values->setProperty (key, text);
            if (! Kest::Platform::writeFileAtomically (registryStore, juce::JSON::toString (juce::var (values)), 0666,
                                                          Kest::Platform::Durability::cache))
                return false;
        }
        if (registryWriteSeen)
            registryWriteSeen (value, true);
        return true;
    }
    /** Set: every registry write fails, as on a data drive that takes nothing more. */
    bool refusesRegistryWrites = false;
    /** Set: the registry is kept in this file, where a later process finds what an earlier one
        wrote, as the system keeps it for the next run of the program. */
    juce::File registryStore;
    /** Called with the text of each registry write, before it (false) and after it (true). */
    std::function<void (const juce::String& value, bool written)> registryWriteSeen;

    /** The values the registry holds now. */
    std::map<juce::String, juce::String> registryNow() const
    {
        if (registryStore == juce::File())
            return registry;
        std::map<juce::String, juce::String> values;
        const auto stored = juce::JSON::parse (registryStore.loadFileAsString());
        if (auto* object = stored.getDynamicObject())
            for (const auto& property : object->getProperties())
                values[property.name.toString()] = property.value.toString();
        return values;
    }

    juce::String morvaContentPath() const
    {
        for (const auto& [key, value] : registryNow())
            if (key.containsIgnoreCase ("Morva") && key.endsWith ("|ContentPath"))
                return value;
        return {};
    }
};

/** A manager whose shared documents and data folders are a scratch folder of the test, with a
    user-content root and a library-folder parent inside it. */
class FamilyFixture : public ProductManagerFixture
{
protected:
    FamilyFixture()
    {
        makeManager();
        manager->addListener (&recorder);
        manager->addActionListener (&recorder);
        manager->setUserFolder (scratch / "user", false);
    }

    ~FamilyFixture() override
    {
        manager->removeActionListener (&recorder);
        manager->removeListener (&recorder);
    }

    juce::File shared() const { return Kest::Platform::sharedDocumentsFolder(); }

    /** A drive at a scratch folder: default library folders land in its "Kest" folder. */
    juce::File drive() const { return scratch / "drive"; }

    ScopedEnvironment sharedFolder { "KEST_SHARED_DIR", (scratch / "shared").getFullPathName() };
    FakeMachine machine = [this]
    {
        FakeMachine m;
        (scratch / "drive").createDirectory();
        m.volumeList.add ({ (scratch / "drive").getFullPathName(), "Data" });
        return m;
    }();
    Kest::Platform::ScopedSystem scopedMachine { machine };
    RecordingListener recorder;
};
} // namespace Kest::Test
