// Every reader of the program's own files, faced with something at the file's path that is no
// file: a named pipe (opening one for reading waits for a writer) and a link to /dev/zero (which
// never ends). Each reader must give up at once, read nothing unbounded, and leave what stands
// there as it was. Each reader runs in a child process of its own, watched by a thread that ends
// the child with a message when the reader hangs or the memory grows.
#include <gtest/gtest.h>

#include "modules/Network/ServerLogin.h"
#include "modules/core/Globals.h"
#include "modules/core/JsonFile.h"
#include "modules/core/Logging.h"
#include "modules/core/LoggingWindow.h"
#include "modules/platform/System.h"
#include "modules/widgets/ImageLoading.h"
#include "products/Metadata.h"
#include "products/ProductManager.h"
#include "products/WrongContentMemory.h"
#include "tests/support/ChildTest.h"
#include "tests/support/ScratchFolder.h"
#include "views/IconLoader.h"

#include <atomic>
#include <cstdio>
#include <functional>
#include <thread>
#include <vector>
#include <unistd.h>
#include <sys/stat.h>

using namespace Kest::Test;

namespace
{
enum class StandIn
{
    pipe,
    endlessDevice
};

/** Resident memory of this process in bytes. */
juce::int64 residentBytes()
{
    long pages = 0, resident = 0;
    if (auto* statm = std::fopen ("/proc/self/statm", "r"))
    {
        if (std::fscanf (statm, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose (statm);
    }
    return (juce::int64) resident * (juce::int64) ::sysconf (_SC_PAGESIZE);
}

/** Ends the process with a message when the reader named in `current` takes far too long or the
    memory grows far past where it started. */
class Watchdog
{
public:
    Watchdog()
        : thread ([this]
        {
            const auto baseline = residentBytes();
            constexpr juce::int64 allowedGrowth = 400 * 1024 * 1024;
            while (! stop)
            {
                // One reading of the start: a reader that begins between two readings would
                // otherwise look as if it had been busy since the counter's zero.
                const auto since = started.load();
                const auto busyMs = juce::Time::getMillisecondCounter() - (juce::uint32) since;
                if (residentBytes() > baseline + allowedGrowth)
                    fail ("memory grew past 400 MB while reading");
                if (since != 0 && busyMs > 30000)
                    fail ("hangs (30 s) while reading");
                std::this_thread::sleep_for (std::chrono::milliseconds (20));
            }
        })
    {
    }

    ~Watchdog()
    {
        stop = true;
        thread.join();
    }

    void begin (const char* what)
    {
        current = what;
        started = (juce::int64) juce::Time::getMillisecondCounter();
    }
    void end() { started = 0; }

private:
    void fail (const char* why)
    {
        std::fprintf (stdout, "\nREADER FAULT: %s %s\n", why, current.load());
        std::fflush (stdout);
        ::_exit (3);
    }

    std::atomic<bool> stop { false };
    std::atomic<const char*> current { "" };
    std::atomic<juce::int64> started { 0 };
    std::thread thread;
};

void putStandIn (const juce::File& file, StandIn kind)
{
    file.getParentDirectory().createDirectory();
    file.deleteFile();
    const auto path = file.getFullPathName().toRawUTF8();
    if (kind == StandIn::pipe)
        ASSERT_EQ (::mkfifo (path, 0600), 0) << path;
    else
        ASSERT_EQ (::symlink ("/dev/zero", path), 0) << path;
}

void expectStandInLeft (const juce::File& file, StandIn kind, const char* what)
{
    struct stat info {};
    ASSERT_EQ (::lstat (file.getFullPathName().toRawUTF8(), &info), 0) << what << ": " << file.getFullPathName();
    if (kind == StandIn::pipe)
    {
        EXPECT_TRUE (S_ISFIFO (info.st_mode)) << what << ": the pipe is left as it was";
        return;
    }
    EXPECT_TRUE (S_ISLNK (info.st_mode)) << what << ": the link is left as it was";
    EXPECT_EQ (file.getLinkedTarget().getFullPathName(), "/dev/zero") << what;
}

struct Reader
{
    const char* what;
    std::function<juce::File()> file;                // where the stand-in goes
    std::function<void (const juce::File&)> prepare; // what else the reader needs (may be empty)
    std::function<void()> read;                      // reads it (and writes what it would write)
};

void waitForTasks (ProductManager& manager)
{
    while (manager.taskPool.getNumJobs() > 0)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
}

/** Every reader of the program's own files, with where its file lies. */
std::vector<Reader> readers()
{
    return {
        { "settings",
          [] { return dataFolder.getChildFile ("settings.json"); },
          {},
          []
          {
              Kest::JsonFile settings (dataFolder.getChildFile ("settings.json"));
              settings.setString ("/acceptedLicence", juce::String ("yes"));
              EXPECT_FALSE (settings.save()) << "nothing is saved over what could not be read";
          } },
        { "credentials",
          [] { return dataFolder.getChildFile ("credentials_zubit.json"); },
          {},
          [] { Kest::ServerLogin login (dataFolder, "zubit", serverBase); } },
        { "cookies",
          [] { return dataFolder.getChildFile ("cookies_zubit.json"); },
          [] (const juce::File&) { dataFolder.getChildFile ("credentials_zubit.json").replaceWithText (R"({"username":"ann"})"); },
          [] { Kest::ServerLogin login (dataFolder, "zubit", serverBase); } },
        { "last known state",
          [] { return dataFolder.getChildFile ("lastKnownState.json"); },
          {},
          []
          {
              Kest::ServerLogin login (dataFolder, "zubit", serverBase);
              Kest::JsonFile settings (dataFolder.getChildFile ("settings-of-the-manager.json"));
              ProductManager manager (login, settings);
              EXPECT_TRUE (manager.lastKnownStates.empty());
          } },
        { "wrong-content store",
          [] { return dataFolder.getChildFile ("wrongContent.json"); },
          {},
          [] { product::WrongContentMemory memory (dataFolder.getChildFile ("wrongContent.json")); } },
        { "registry",
          [] { return Kest::Platform::LinuxSystem::registryFile(); },
          {},
          []
          {
              Kest::Platform::LinuxSystem system;
              EXPECT_TRUE (system.registryValue (Kest::Platform::RegistryHive::currentUser, "Software\\Kest", "x").isVoid());
          } },
        { "file-list cache",
          [] { return ProductManager::getFileListCacheFile (7); },
          {},
          []
          {
              EXPECT_FALSE (Metadata::isProductDataCurrent (ProductManager::getFileListCacheFile (7), "2024"));
              Kest::ServerLogin login (dataFolder, "zubit", serverBase);
              Kest::JsonFile settings (dataFolder.getChildFile ("settings-of-the-manager.json"));
              ProductManager manager (login, settings);
              product::Instance record;
              record.id = 7;
              auto& product = manager.addProduct (record);
              manager.loadCachedFileList (product);
              waitForTasks (manager);
              EXPECT_TRUE (product.files.empty());
              EXPECT_FALSE (ProductManager::writeFileListCache (7, juce::String (R"({"files":[]})"), false))
                  << "a cache is not written through what stands there";
          } },
        { "picture cache",
          [] { return Metadata::getImageCacheFolder().getChildFile ("logo.png"); },
          {},
          []
          {
              const auto file = Metadata::getImageCacheFolder().getChildFile ("logo.png");
              EXPECT_FALSE (Kest::loadImage (file).isValid());
              EXPECT_FALSE (GUI_IconLoader::decodeIcon (file).isValid());
          } },
        { "drawing cache",
          [] { return Metadata::getImageCacheFolder().getChildFile ("logo.svg"); },
          {},
          [] { EXPECT_FALSE (GUI_IconLoader::decodeIcon (Metadata::getImageCacheFolder().getChildFile ("logo.svg")).isValid()); } },
        { "logging window's state",
          [] { return Kest::LoggingWindow::getStateFile(); },
          {},
          []
          {
              Kest::Logging::deleteInstance();
              Kest::Logging::getInstance()->getWindow ({});
              Kest::Logging::deleteInstance();
          } },
    };
}

/** Puts the stand-in at the named reader's file, lets it read, and checks what was left. */
void readerGivesUp (const juce::String& name, StandIn kind)
{
    ScratchFolder scratch { "kest-readers" };
    ScopedEnvironment appData { "KEST_APPDATA_DIR", (scratch / "appdata").getFullPathName() };
    Watchdog watchdog;

    for (const auto& reader : readers())
    {
        if (name != reader.what)
            continue;
        const auto file = reader.file();
        putStandIn (file, kind);
        if (reader.prepare)
            reader.prepare (file);

        watchdog.begin (reader.what);
        reader.read();
        watchdog.end();

        expectStandInLeft (file, kind, reader.what);
        file.deleteFile();
        return;
    }
    FAIL() << "no reader named " << name;
}
} // namespace

// Child: the reader named by KEST_TEST_READER, faced with the stand-in named by KEST_TEST_STAND_IN.
TEST (DataFileReadersChild, DISABLED_GivesUp)
{
    const auto kind = juce::SystemStats::getEnvironmentVariable ("KEST_TEST_STAND_IN", {}) == "pipe" ? StandIn::pipe : StandIn::endlessDevice;
    readerGivesUp (juce::SystemStats::getEnvironmentVariable ("KEST_TEST_READER", {}), kind);
}

TEST (DataFileReaders, GiveUpOnWhatIsNoRegularFile)
{
    for (const auto& reader : readers())
    {
        for (const auto* standIn : { "pipe", "link to /dev/zero" })
        {
            ScopedEnvironment readerName ("KEST_TEST_READER", reader.what);
            ScopedEnvironment kind ("KEST_TEST_STAND_IN", standIn);
            const auto result = runTestInChild ("DataFileReadersChild.DISABLED_GivesUp");
            EXPECT_TRUE (result.passed()) << reader.what << ", " << standIn << "\n" << result.output;
        }
    }
}

namespace
{
/** A reader that goes on without a file it cannot use, and the step after which the program
    would write that file anew. */
struct Replacer
{
    const char* what;
    std::function<juce::File()> file;
    std::function<void()> prepare; // may be empty
    std::function<void()> run;
};

std::vector<Replacer> replacers()
{
    const auto loadSignInState = [] { Kest::ServerLogin login (dataFolder, "zubit", serverBase); };
    return {
        { "settings", [] { return dataFolder.getChildFile ("settings.json"); }, {},
          [] { Kest::JsonFile settings (dataFolder.getChildFile ("settings.json")); } },
        { "credentials", [] { return dataFolder.getChildFile ("credentials_zubit.json"); }, {}, loadSignInState },
        { "cookies", [] { return dataFolder.getChildFile ("cookies_zubit.json"); },
          [] { dataFolder.getChildFile ("credentials_zubit.json").replaceWithText (R"({"username":"ann"})"); }, loadSignInState },
        { "last known state", [] { return dataFolder.getChildFile ("lastKnownState.json"); }, {},
          []
          {
              Kest::ServerLogin login (dataFolder, "zubit", serverBase);
              Kest::JsonFile settings (dataFolder.getChildFile ("settings-of-the-manager.json"));
              ProductManager manager (login, settings);
          } },
        { "wrong-content store", [] { return dataFolder.getChildFile ("wrongContent.json"); }, {},
          [] { product::WrongContentMemory memory (dataFolder.getChildFile ("wrongContent.json")); } },
        { "registry", [] { return Kest::Platform::LinuxSystem::registryFile(); }, {},
          []
          {
              Kest::Platform::LinuxSystem system;
              EXPECT_TRUE (system.setRegistryValue (Kest::Platform::RegistryHive::currentUser, "Software\\Kest", "x", "1"));
          } },
    };
}

bool logHolds (const juce::String& text)
{
    for (const auto& entry : Kest::Logging::getInstance()->getEntries())
        if (entry.text.contains (text))
            return true;
    return false;
}
} // namespace

// A data file that is there but holds nothing usable (nested far too deep, or no JSON at all) is
// kept aside before anything can write over it, as the settings are: a copy beside it, and a line
// in the log that says where.
TEST (DataFileReaders, KeepAsideWhatTheyCannotUse)
{
    ScratchFolder scratch { "kest-kept-aside" };
    ScopedEnvironment appData { "KEST_APPDATA_DIR", (scratch / "appdata").getFullPathName() };
    const std::string contents[] = { std::string (150000, '['), "{\"username\": \"ann\",, }" };

    for (const auto& replacer : replacers())
    {
        for (const auto& content : contents)
        {
            const auto file = replacer.file();
            const auto copy = file.getSiblingFile (file.getFileName() + ".bad");
            copy.deleteFile();
            file.getParentDirectory().createDirectory();
            ASSERT_TRUE (file.replaceWithData (content.data(), content.size())) << replacer.what;
            if (replacer.prepare)
                replacer.prepare();

            replacer.run();

            juce::MemoryBlock kept;
            EXPECT_TRUE (copy.loadFileAsData (kept)) << replacer.what << ": " << content.substr (0, 20);
            EXPECT_EQ (kept.toString().toStdString(), content) << replacer.what;
            EXPECT_TRUE (logHolds (file.getFullPathName() + " (")) << replacer.what;
            EXPECT_TRUE (logHolds ("kept a copy as " + copy.getFileName())) << replacer.what;
            file.deleteFile();
            copy.deleteFile();
            dataFolder.getChildFile ("credentials_zubit.json").deleteFile();
        }
    }
}
