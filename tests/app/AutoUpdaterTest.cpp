// The self-update against the stand-in: the check's request and its answers, the installer
// started directly with its argument, and every failure starting nothing and quitting nothing.
#include <gtest/gtest.h>

#include "modules/core/Version.h"

#include <juce_events/juce_events.h>

#include <atomic>

#include "app/AutoUpdater.h"
#include "modules/Network/ServerLogin.h"
#include "modules/core/Globals.h"
#include "modules/core/JsonFile.h"
#include "modules/core/SystemUtilities.h"
#include "modules/platform/Folders.h"
#include "tests/support/PeerEvents.h"
#include "tests/support/PostedMessages.h"
#include "tests/support/ScratchFolder.h"
#include "tests/support/ProgramServer.h"
#include "tests/support/ChildProcesses.h"
#include "tests/support/ChildTest.h"
#include "modules/core/Logging.h"

#include <sys/stat.h>
#include <unistd.h>
#include "tests/support/StandinServer.h"

using namespace Kest::Test;

namespace
{
const char* const installerScript = "#!/bin/sh\nprintf '%s|' \"$@\" > \"$KEST_TEST_INSTALLER_MARK\"\n";

/** The same installer padded with comment lines to 8 MiB: many times what a transfer reads at once. */
std::string largeInstaller()
{
    std::string text (installerScript);
    const std::string line = "# " + std::string (1021, 'x') + "\n";
    while (text.size() + line.size() <= (size_t (8) << 20))
        text += line;
    return text + std::string ((size_t (8) << 20) - text.size() - 1, '#') + "\n";
}

class SelfUpdate : public ProgramServerSuite
{
protected:
    static void SetUpTestSuite()
    {
        auto writer = newFixtures ("kest-update-fixture");
        writer.writeFile ("installers/setup.sh", installerScript);
        writer.writeFile ("installers/not-a-program.exe", "MZ\x90 a Windows installer cannot run here");
        writer.writeFile ("installers/large-setup.sh", largeInstaller());
        writer.save();

        startForProgram (writer.dir());
    }

    void SetUp() override
    {
        ProgramServerSuite::SetUp();
        AutoUpdater::getInstallerFile().deleteFile();
        updater.requestQuit = [this] { ++quitRequests; };
    }

    void offer (const nlohmann::json& update) { server().configure ({ { "update", update } }); }

    /** The installer's arguments once it has run; empty when it never ran. */
    juce::String installerArguments()
    {
        // The shell makes the file before it writes into it: wait for its text.
        for (int i = 0; i < 500 && mark.getSize() == 0; ++i)
            juce::Thread::sleep (10);
        return mark.loadFileAsString();
    }

    ScratchFolder scratch { "kest-update" };
    juce::File mark = scratch / "installer-ran";
    ScopedEnvironment markVariable { "KEST_TEST_INSTALLER_MARK", mark.getFullPathName() };
    AutoUpdater updater;
    int quitRequests = 0;
};

} // namespace

TEST_F (SelfUpdate, NewerProgramIsInstalledSilentlyAndTheApplicationAskedToQuit)
{
    offer ({ { "latest", "9.0.0" }, { "url_linux", "/installers/setup.sh" } });

    ASSERT_TRUE (updater.checkForUpdates());
    EXPECT_EQ (updater.getInstallerUrl(), juce::String (server().url ("/installers/setup.sh")));

    const auto request = server().requests ("/update/" + std::string (Kest::programVersion) + "/");
    ASSERT_EQ (request.size(), 1u);
    const auto query = juce::String (request[0]["query"].dump());
    EXPECT_TRUE (query.contains ("\"os\":\"linux\"") || query.contains ("os=linux")) << query;
    EXPECT_TRUE (query.contains ("x64")) << query;
    EXPECT_TRUE (query.contains (getOSVersionString())) << query;

    EXPECT_EQ (updater.updateNow(), AutoUpdater::Outcome::started);
    EXPECT_EQ (installerArguments(), "/VERYSILENT|");
    EXPECT_EQ (quitRequests, 1);
    EXPECT_EQ (AutoUpdater::getInstallerFile().getFileName(), "Kest Zubit Setup.exe");
    EXPECT_EQ (AutoUpdater::getInstallerFile().loadFileAsString(), installerScript);
}

TEST_F (SelfUpdate, InstallerWaitsInAFolderThatOutlivesTheProgram)
{
    // The private folder of a run goes when the program ends, which is while the installer runs.
    const auto installer = AutoUpdater::getInstallerFile();
    EXPECT_EQ (installer.getParentDirectory(), Kest::Platform::userTempFolder());
    EXPECT_FALSE (installer.isAChildOf (Kest::Platform::privateTempFolder()));

    // Whatever had the name before (here a link to a file elsewhere) is replaced, not written through.
    const auto elsewhere = scratch / "elsewhere.txt";
    elsewhere.replaceWithText ("keep");
    ASSERT_TRUE (elsewhere.createSymbolicLink (installer, true));
    offer ({ { "latest", "9.0.0" }, { "url_linux", "/installers/setup.sh" } });
    ASSERT_TRUE (updater.checkForUpdates());
    EXPECT_EQ (updater.updateNow(), AutoUpdater::Outcome::started);
    EXPECT_EQ (elsewhere.loadFileAsString(), "keep");
    EXPECT_FALSE (installer.isSymbolicLink());
    EXPECT_EQ (installer.loadFileAsString(), installerScript);
    EXPECT_EQ (installerArguments(), "/VERYSILENT|");
}

// The Windows installer is neither asked for nor started: an offer of it alone is no update here,
// and one served as this system's installer is refused as a failed start.
TEST_F (SelfUpdate, InstallerThatCannotBeStartedIsReportedAndTheProgramGoesOn)
{
    offer ({ { "latest", "9.0.0" }, { "url_win", "/installers/setup.sh" } });
    EXPECT_FALSE (updater.checkForUpdates()) << "only the Windows installer is offered";

    offer ({ { "latest", "9.0.0" }, { "url_linux", "/installers/not-a-program.exe" } });
    ASSERT_TRUE (updater.checkForUpdates());
    EXPECT_EQ (updater.updateNow(), AutoUpdater::Outcome::startFailed);
    EXPECT_EQ (quitRequests, 0) << "the program does not quit without a running installer";
    EXPECT_FALSE (mark.exists());
    EXPECT_FALSE (AutoUpdater::getInstallerFile().exists()) << "a Windows installer is not put in place";
}

TEST_F (SelfUpdate, CheckFindsNothingWithoutAUsableOffer)
{
    struct Case
    {
        const char* what;
        nlohmann::json update;
        nlohmann::json fault; // on the check's request
    };
    const Case cases[] = {
        { "current program", { { "latest", "3.1.1" }, { "url_linux", "/installers/setup.sh" } }, nullptr },
        { "no installer address", { { "latest", "9.0.0" }, { "url_linux", "" } }, nullptr },
        { "plain HTTP installer address",
          { { "latest", "9.0.0" }, { "url_linux", "http://localhost:" + std::to_string (server().port()) + "/installers/setup.sh" } }, nullptr },
        { "not JSON", { { "reply", "<html>update</html>" } }, nullptr },
        { "JSON that is no object", { { "reply", nlohmann::json::array ({ "url_linux" }) } }, nullptr },
        { "server error", { { "latest", "9.0.0" }, { "url_linux", "/installers/setup.sh" } }, { { "status", 500 } } },
        { "cut off", { { "latest", "9.0.0" }, { "url_linux", "/installers/setup.sh" } }, { { "truncate", 5 } } },
        { "length beyond memory", { { "latest", "9.0.0" }, { "url_linux", "/installers/setup.sh" } },
          { { "contentLength", false }, { "headers", { { "content-length", "1125899906842624" }, { "connection", "close" } } } } },
        { "longer than any offer", { { "latest", "9.0.0" } },
          { { "status", 200 }, { "body", "{\"url_linux\":\"https://localhost/setup.sh\"}" + std::string (2 << 20, ' ') } } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        server().reset();
        offer (c.update);
        if (! c.fault.is_null())
            server().setFaults ("/update/" + std::string (Kest::programVersion) + "/", nlohmann::json::array ({ c.fault }), true);
        EXPECT_FALSE (updater.checkForUpdates());
        EXPECT_EQ (updater.getInstallerUrl(), "");
    }
}

TEST_F (SelfUpdate, FailedInstallerDownloadStartsNothingAndDoesNotQuit)
{
    struct Case
    {
        const char* what;
        std::string url;
        nlohmann::json fault; // on the installer's request
    };
    const Case cases[] = {
        { "not found", "/installers/missing.sh", nullptr },
        { "server error", "/installers/setup.sh", { { "status", 500 } } },
        { "empty body", "/installers/setup.sh", { { "status", 200 }, { "body", "" } } },
        { "cut off", "/installers/setup.sh", { { "truncate", 10 } } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        server().reset();
        offer ({ { "latest", "9.0.0" }, { "url_linux", c.url } });
        if (! c.fault.is_null())
            server().setFaults ("/installers/setup.sh", nlohmann::json::array ({ c.fault }), true);

        ASSERT_TRUE (updater.checkForUpdates());
        const auto childrenBefore = childProcesses();
        EXPECT_EQ (updater.updateNow(), AutoUpdater::Outcome::downloadFailed);
        // An installer started would still be this process's child, or would have made its mark
        // before it ended.
        EXPECT_EQ (childProcesses(), childrenBefore) << "an installer runs";
        EXPECT_FALSE (mark.exists());
        EXPECT_FALSE (AutoUpdater::getInstallerFile().exists());
        EXPECT_EQ (quitRequests, 0);
    }
}

// The installer goes into its file as it arrives, on the transfer's thread, and never lies in
// memory whole: with the reply held up half-way, that half is on the disk already. One that does
// not come whole is never put in place, and its partial file goes.
TEST_F (SelfUpdate, InstallerIsWrittenToItsFileAsItArrives)
{
    const auto installer = largeInstaller();
    const auto half = installer.size() / 2;
    const auto partialFiles = []
    {
        return AutoUpdater::getInstallerFile().getParentDirectory().findChildFiles (juce::File::findFiles, false, ".installer-*");
    };
    for (const auto& leftover : partialFiles())
        leftover.deleteFile();

    /** The blocking update on a worker of its own, as the download pool runs it. */
    struct Worker : juce::Thread
    {
        explicit Worker (AutoUpdater& u) : juce::Thread ("UpdateWorker"), updater (u) {}
        void run() override
        {
            outcome = updater.updateNow();
            returned = true;
        }
        AutoUpdater& updater;
        AutoUpdater::Outcome outcome = AutoUpdater::Outcome::started;
        std::atomic<bool> returned { false };
    };

    for (const bool asynchronous : { false, true })
    {
        SCOPED_TRACE (asynchronous ? "asynchronous" : "blocking");
        server().reset();
        offer ({ { "latest", "9.0.0" }, { "url_linux", "/installers/large-setup.sh" } });
        server().setFaults ("/installers/large-setup.sh", nlohmann::json::array ({ { { "stall", half } } }));

        auto transfer = std::make_unique<AutoUpdater>();
        transfer->requestQuit = [this] { ++quitRequests; };
        ASSERT_TRUE (transfer->checkForUpdates());

        bool reported = false;
        Worker worker (*transfer);
        if (asynchronous)
            transfer->updateNowAsync ([&] (AutoUpdater::Outcome) { reported = true; });
        else
            ASSERT_TRUE (worker.startThread());

        // The message thread is served meanwhile: the asynchronous transfer's completion could run.
        juce::File partial;
        ASSERT_TRUE (pumpUntil ([&]
        {
            const auto files = partialFiles();
            partial = files.isEmpty() ? juce::File() : files.getFirst();
            return partial.getSize() == (juce::int64) half;
        })) << "the first half never reached the disk";
        EXPECT_FALSE (reported);
        EXPECT_FALSE (worker.returned);
        EXPECT_FALSE (AutoUpdater::getInstallerFile().exists()) << "nothing is in place before the whole installer";
        juce::MemoryBlock written;
        ASSERT_TRUE (partial.loadFileAsData (written));
        EXPECT_TRUE (std::string (static_cast<const char*> (written.getData()), written.getSize()) == installer.substr (0, half));

        // Ended half-way: the program quits, or the pool's job is told to stop.
        if (asynchronous)
            transfer.reset();
        else
            ASSERT_TRUE (worker.stopThread (20000));
        // A report the ended transfer posted has run.
        ASSERT_TRUE (Kest::Test::runPostedMessages());

        EXPECT_FALSE (reported);
        if (! asynchronous)
            EXPECT_EQ (worker.outcome, AutoUpdater::Outcome::downloadFailed);
        EXPECT_TRUE (partialFiles().isEmpty());
        EXPECT_FALSE (AutoUpdater::getInstallerFile().exists());
        EXPECT_FALSE (mark.exists());
        EXPECT_EQ (quitRequests, 0);
    }

    // Whole, it is put in place as it came and started.
    server().reset();
    offer ({ { "latest", "9.0.0" }, { "url_linux", "/installers/large-setup.sh" } });
    ASSERT_TRUE (updater.checkForUpdates());
    EXPECT_EQ (updater.updateNow(), AutoUpdater::Outcome::started);
    EXPECT_EQ (installerArguments(), "/VERYSILENT|");
    EXPECT_TRUE (AutoUpdater::getInstallerFile().loadFileAsString().toStdString() == installer);
    EXPECT_TRUE (partialFiles().isEmpty());
}

// Child, as the user nobody, with the data folder that KEST_TEST_UPDATE_DATA names: takes the
// offered update, and notes how it ended in "result.json" beside that folder. The folder of its
// run goes as the process ends, as the program's does.
TEST_F (SelfUpdate, DISABLED_UpdatesWithTheNamedDataFolder)
{
    const juce::File data (juce::SystemStats::getEnvironmentVariable ("KEST_TEST_UPDATE_DATA", {}));
    ASSERT_TRUE (data.isDirectory()) << data.getFullPathName();
    const ScopedEnvironment dataVariable ("KEST_DATA_DIR", data.getFullPathName());

    offer ({ { "latest", "9.0.0" }, { "url_linux", "/installers/setup.sh" } });
    ASSERT_TRUE (updater.checkForUpdates());
    const auto installersBefore = server().requests ("/installers/setup.sh").size();
    const auto outcome = updater.updateNow();
    const auto cause = updater.getFailureCause();
    bool logged = false;
    for (const auto& entry : Kest::Logging::getInstance()->getEntries())
        logged = logged || entry.text == "Update failed: " + cause;

    const nlohmann::json result {
        { "outcome", outcome == AutoUpdater::Outcome::started ? "started" : outcome == AutoUpdater::Outcome::startFailed ? "startFailed" : "downloadFailed" },
        { "quits", quitRequests },
        { "cause", cause.toStdString() },
        { "logged", logged },
        { "fetched", server().requests ("/installers/setup.sh").size() - installersBefore },
        { "ran", (outcome == AutoUpdater::Outcome::started ? installerArguments() : juce::String()).toStdString() },
        { "runFolder", Kest::Platform::privateTempFolder().getFullPathName().toStdString() },
    };
    ASSERT_TRUE (data.getSiblingFile ("result.json").replaceWithText (juce::String (result.dump())));
}

// Where the installer waits while the program quits under it, as the user meets each state of the
// lasting temporary folder (as a user, nobody; an administrator's run leaves what is root's):
// the installer is put there, and is there still once the program and the folder of its run are
// gone; or nothing is fetched, the update fails saying which folder and why, the program does not
// quit, and what was there stays as it was.
TEST (SelfUpdateFolder, TheInstallerOutlivesTheProgramOrTheUpdateFailsSayingWhy)
{
    constexpr int nobody = 65534;
    ScratchFolder scratch ("kest-update-folders");
    ASSERT_EQ (::chmod (scratch.file().getFullPathName().toRawUTF8(), 0755), 0);
    const auto giveToNobody = [] (const juce::File& file) { return ::lchown (file.getFullPathName().toRawUTF8(), nobody, nobody) == 0; };

    struct Case
    {
        const char* what;
        std::function<void (const juce::File& temporary)> make; // what is at the folder's name
        const char* why;                                          // empty: the folder can be had
    };
    const Case cases[] = {
        { "no folder yet", [] (const juce::File&) {}, "" },
        { "a folder of the user's that others may enter",
          [&] (const juce::File& temporary)
          {
              ASSERT_TRUE (temporary.createDirectory());
              ASSERT_EQ (::chmod (temporary.getFullPathName().toRawUTF8(), 0777), 0);
              ASSERT_TRUE (giveToNobody (temporary));
          },
          "" },
        { "a file of the user's in its place",
          [&] (const juce::File& temporary)
          {
              ASSERT_TRUE (temporary.replaceWithText ("notes"));
              ASSERT_TRUE (giveToNobody (temporary));
          },
          "a file is in its place" },
        { "a link to a folder of the user's",
          [&] (const juce::File& temporary)
          {
              const auto elsewhere = temporary.getParentDirectory().getSiblingFile ("elsewhere");
              ASSERT_TRUE (elsewhere.createDirectory());
              ASSERT_TRUE (giveToNobody (elsewhere));
              ASSERT_TRUE (elsewhere.createSymbolicLink (temporary, true));
              ASSERT_TRUE (giveToNobody (temporary));
          },
          "it is a link" },
        { "a link that leads nowhere",
          [&] (const juce::File& temporary)
          {
              ASSERT_TRUE (temporary.getSiblingFile ("gone").createSymbolicLink (temporary, true));
              ASSERT_TRUE (giveToNobody (temporary));
          },
          "it is a link" },
        { "a folder of another user, as an administrator's run leaves it",
          [&] (const juce::File& temporary)
          {
              ASSERT_TRUE (temporary.createDirectory());
              ASSERT_EQ (::chmod (temporary.getFullPathName().toRawUTF8(), 0755), 0);
              ASSERT_TRUE (temporary.getChildFile ("Kest Zubit Setup.exe").replaceWithText ("an older installer"));
          },
          "it belongs to another user" },
    };

    int index = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto row = scratch / juce::String (index++);
        const auto data = row.getChildFile ("data");
        ASSERT_TRUE (data.createDirectory());
        for (const auto& folder : { row, data })
        {
            ASSERT_TRUE (giveToNobody (folder));
            ASSERT_EQ (::chmod (folder.getFullPathName().toRawUTF8(), 0700), 0);
        }
        const auto temporary = data.getChildFile ("tmp");
        c.make (temporary);
        // Every entry at the folder's name and below it, with its contents, before the update.
        const auto entries = [&]
        {
            juce::StringArray found;
            if (temporary.isSymbolicLink())
                found.add ("link to " + temporary.getLinkedTarget().getFullPathName());
            else if (temporary.existsAsFile())
                found.add ("file: " + temporary.loadFileAsString());
            else
                for (const auto& file : temporary.findChildFiles (juce::File::findFilesAndDirectories, true, "*", juce::File::FollowSymlinks::no))
                    found.add (file.getRelativePathFrom (temporary) + ": " + file.loadFileAsString());
            return found;
        };
        const auto before = entries();

        const ScopedEnvironment dataVariable ("KEST_TEST_UPDATE_DATA", data.getFullPathName());
        const auto child = runTestInChild ("SelfUpdate.DISABLED_UpdatesWithTheNamedDataFolder", true);
        ASSERT_TRUE (child.passed()) << child.output;
        const auto result = nlohmann::json::parse (row.getChildFile ("result.json").loadFileAsString().toStdString());
        EXPECT_FALSE (juce::File (juce::String (result["runFolder"].get<std::string>())).exists()) << "the run's folder went with it";

        const auto installer = temporary.getChildFile ("Kest Zubit Setup.exe");
        if (juce::String (c.why).isEmpty())
        {
            EXPECT_EQ (result["outcome"], "started");
            EXPECT_EQ (result["quits"], 1);
            EXPECT_EQ (result["ran"], "/VERYSILENT|");
            EXPECT_EQ (installer.loadFileAsString(), installerScript) << "the installer is there after the program's end";
            struct stat st {};
            ASSERT_EQ (::lstat (temporary.getFullPathName().toRawUTF8(), &st), 0);
            EXPECT_TRUE (S_ISDIR (st.st_mode));
            EXPECT_EQ (st.st_uid, (uid_t) nobody);
            EXPECT_EQ (st.st_mode & 0777, 0700u);
        }
        else
        {
            const auto cause = "the installer cannot be kept in " + temporary.getFullPathName().quoted() + ": " + c.why;
            EXPECT_EQ (result["outcome"], "startFailed");
            EXPECT_EQ (result["quits"], 0) << "the program goes on";
            EXPECT_EQ (result["cause"], cause.toStdString());
            EXPECT_EQ (result["logged"], true);
            EXPECT_EQ (result["fetched"], 0);
            EXPECT_EQ (result["ran"], "");
            EXPECT_EQ (entries(), before) << "what was there stays";
            EXPECT_EQ (selfUpdateFailedMessage (juce::String (result["cause"].get<std::string>())),
                       "Kest Zubit could not update: " + cause
                           + ". Your downloads will continue; the update will be tried again with your next download.");
        }
    }
}

TEST (SelfUpdater, IsMadeFreshForTheManagersUpdateCheck)
{
    ScratchFolder scratch ("kest-update-attach");
    Kest::ServerLogin login (scratch / "login", "zubit", serverBase);
    Kest::JsonFile settings (scratch / "settings.json");
    ProductManager manager (login, settings);
    AutoUpdater::attachTo (manager);
    ASSERT_TRUE (manager.createSelfUpdater);
    auto first = manager.createSelfUpdater();
    EXPECT_NE (dynamic_cast<AutoUpdater*> (first.get()), nullptr);
    EXPECT_NE (first.get(), manager.createSelfUpdater().get());
}
