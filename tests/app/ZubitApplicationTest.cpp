// The real program, started as a user starts it: one instance per data folder, the elevated
// file-copy mode, the start-up log lines and the system's quit requests.
#include <gtest/gtest.h>

#include "app/MainComponent.h"
#include "app/ZubitApplication.h"
#include "modules/Network/CurlManager.h"
#include "modules/Network/ServerLogin.h"
#include "modules/core/Globals.h"
#include "modules/core/JsonFile.h"
#include "modules/platform/Process.h"
#include "modules/platform/ProcessLock.h"
#include "modules/platform/System.h"
#include "tests/support/ChildTest.h"
#include "tests/support/RuntimeFolder.h"
#include "tests/support/ScratchFolder.h"
#include "tests/support/StandinServer.h"
#include "tests/support/WaitingPkexec.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <sys/mount.h>
#include <unistd.h>
#include <sys/stat.h>

using Kest::Platform::ChildProcess;
using Kest::Test::ScratchFolder;

namespace
{
juce::String windowTree()
{
    juce::ChildProcess xwininfo;
    if (! xwininfo.start (juce::StringArray { "xwininfo", "-root", "-tree" }))
        return {};
    return xwininfo.readAllProcessOutput();
}

/** One run of the program with its own data folder, its output collected. */
class Program
{
public:
    explicit Program (const juce::File& dataFolder, const juce::StringArray& arguments = {})
        : Program (arguments, { "KEST_DATA_DIR=" + dataFolder.getFullPathName() })
    {
    }

    /** With the environment changed as `environment` says (NAME=value sets, NAME removes). */
    Program (const juce::StringArray& arguments, const juce::StringArray& environment)
    {
        const juce::File program (juce::String (KEST_BINARY_DIR) + "/bin/Kest Zubit");
        juce::StringArray command { program.getFullPathName() };
        command.addArray (arguments);
        ChildProcess::Options options;
        options.captureOutput = true;
        options.environment = environment;
        started = process.start (command, options);
    }

    ~Program()
    {
        if (started && process.isRunning())
        {
            process.kill (SIGKILL);
            process.waitForExit (10000);
        }
    }

    /** Collects output until it contains `text`; false when the program ended or time ran out first. */
    bool waitForOutput (const juce::String& text, int timeoutMs = 20000)
    {
        const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
        while (! output.contains (text) && juce::Time::getMillisecondCounter() < end)
        {
            const auto more = process.readOutput (100);
            if (more.isEmpty() && ! process.isRunning())
            {
                output << process.readAllOutput();
                break;
            }
            output << more;
        }
        return output.contains (text);
    }

    /** Whether its main window appears while it runs (waited for up to a time only a hang reaches). */
    bool mainWindowShown()
    {
        for (int i = 0; i < 200 && process.isRunning(); ++i)
        {
            if (windowTree().contains ("\"Kest Zubit 3.1.1\""))
                return true;
            juce::Thread::sleep (100);
        }
        return false;
    }

    /** Its exit code once it has ended, with all of its output read. */
    std::optional<int> waitForExit (int timeoutMs = 20000)
    {
        auto code = process.waitForExit (timeoutMs);
        if (code)
            output << process.readAllOutput();
        return code;
    }

    bool started = false;
    ChildProcess process;
    juce::String output;
};

constexpr const char* runningLine = "INFO - Uptime: ";

/** Every test gets a runtime folder of its own, so the named mutex of other runs is never seen. */
class Application : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_NE (std::getenv ("DISPLAY"), nullptr) << "window tests run under Xvfb"; }

    bool mutexHeld() const
    {
        return Kest::Platform::ProcessLock::isHeld (runtime / ("kest-events/.mutex-" + juce::String (ZubitApplication::mutexName)));
    }

    Kest::Test::RuntimeFolder runtime;
    ScratchFolder dataA { "kest-data-a" }, dataB { "kest-data-b" };
};
} // namespace

TEST_F (Application, OpensItsMainWindowTitledWithNameAndVersion)
{
    Program program (dataA.file());
    ASSERT_TRUE (program.started);
    ASSERT_TRUE (program.waitForOutput (runningLine)) << program.output;

    bool shown = false;
    for (int i = 0; i < 100 && ! shown; ++i)
    {
        shown = windowTree().contains ("\"Kest Zubit 3.1.1\"");
        if (! shown)
            juce::Thread::sleep (100);
    }
    EXPECT_TRUE (shown) << "a top-level window titled \"Kest Zubit 3.1.1\" appears";
    EXPECT_TRUE (program.process.isRunning());
}

TEST_F (Application, OneInstancePerDataFolder)
{
    Program first (dataA.file());
    ASSERT_TRUE (first.waitForOutput (runningLine)) << first.output;
    EXPECT_TRUE ((dataA / "Kest_Zubit.lock").existsAsFile()) << "the lock lives in the data folder";
    EXPECT_TRUE (mutexHeld()) << "the named mutex exists while an instance runs";

    // A second start with the same data folder ends at once, without a window or a log line.
    Program second (dataA.file());
    EXPECT_EQ (second.waitForExit(), 0);
    EXPECT_FALSE (second.output.contains (" - ")) << second.output;
    EXPECT_TRUE (first.process.isRunning()) << "the first instance is left alone";

    // The elevated file-copy mode never asks for the lock: it runs (and fails on its missing plan).
    Program elevated (dataA.file(), { "--elevatedfilecopy", "\"" + (dataA / "no-plan.txt").getFullPathName() + "\"" });
    EXPECT_EQ (elevated.waitForExit(), 1) << elevated.output;
    EXPECT_TRUE (elevated.output.contains ("no plan file")) << elevated.output;
    EXPECT_FALSE (elevated.output.contains (runningLine));

    // Another data folder is another instance, and runs beside the first.
    Program other (dataB.file());
    ASSERT_TRUE (other.waitForOutput (runningLine)) << other.output;
    EXPECT_TRUE (other.process.isRunning());

    first.process.kill (SIGTERM);
    EXPECT_EQ (first.waitForExit(), 0);
    EXPECT_TRUE (mutexHeld()) << "the mutex stays while the other instance runs";
    other.process.kill (SIGTERM);
    EXPECT_EQ (other.waitForExit(), 0);
    EXPECT_FALSE (mutexHeld());

    // With the first instance gone its data folder can be used again.
    Program again (dataA.file());
    EXPECT_TRUE (again.waitForOutput (runningLine)) << again.output;
}

TEST_F (Application, LogsItsStartUpLinesInOrder)
{
    Program program (dataA.file());
    ASSERT_TRUE (program.waitForOutput (runningLine)) << program.output;
    program.waitForOutput ("\n", 200);

    juce::StringArray lines;
    for (const auto& line : juce::StringArray::fromLines (program.output))
        if (line.contains (" - "))
            lines.add (line.fromFirstOccurrenceOf (" - ", false, false));

    const auto first = lines.indexOf ("Kest Zubit 3.1.1 (" + getCurlVersionString() + ")");
    ASSERT_GE (first, 0) << program.output;
    ASSERT_GE (lines.size(), first + 4) << program.output;
    EXPECT_TRUE (lines[first + 2].startsWith ("Computer Name: "));
    EXPECT_TRUE (lines[first + 3].startsWith ("Uptime: "));
}

TEST (ApplicationStartUpLines, NameVersionDateComputerAndUptime)
{
    struct Uptime : public Kest::Platform::LinuxSystem
    {
        juce::uint64 uptimeMs() override { return 90061000; } // 1 day, 1 hour, 1 minute, 1 second
    } system;
    Kest::Platform::ScopedSystem replaced (system);

    const auto lines = ZubitApplication::getStartUpLines();
    ASSERT_EQ (lines.size(), 4);
    EXPECT_EQ (lines[0], "Kest Zubit 3.1.1 (" + getCurlVersionString() + ")");
    EXPECT_TRUE (lines[0].startsWith ("Kest Zubit 3.1.1 (curl "));
    EXPECT_EQ (lines[1], juce::Time::getCurrentTime().toString (true, false, true, false));
    EXPECT_EQ (lines[2], "Computer Name: " + juce::SystemStats::getComputerName());
    EXPECT_EQ (lines[3], "Uptime: " + juce::RelativeTime::milliseconds ((juce::int64) 90061000).getDescription ("0"));
    EXPECT_EQ (lines[3], "Uptime: 1 day 1 hr");
}

namespace
{
struct QuitSignalCase
{
    const char* name;
    int signal;
};

void PrintTo (const QuitSignalCase& c, std::ostream* os) { *os << c.name; }

class ApplicationQuitSignal : public Application,
                              public ::testing::WithParamInterface<QuitSignalCase>
{
};
} // namespace

// With nothing queued a quit request from the system ends the program through its normal
// shut-down (exit code 0), where the default action of the signal would kill it.
TEST_P (ApplicationQuitSignal, EndsTheProgramCleanlyWhenNothingIsQueued)
{
    Program program (dataA.file());
    ASSERT_TRUE (program.waitForOutput (runningLine)) << program.output;

    program.process.kill (GetParam().signal);
    const auto code = program.waitForExit();
    ASSERT_TRUE (code.has_value()) << "the program ends";
    EXPECT_EQ (*code, 0) << "128 + " << GetParam().signal << " would mean the signal killed it";
    EXPECT_FALSE (mutexHeld());

    // The window stored where it was, and the settings were saved.
    const auto settings = juce::JSON::parse (dataA / "settings.json");
    const auto position = settings.getProperty ("windowPos", {}).toString();
    EXPECT_TRUE (juce::StringArray::fromTokens (position, false).size() >= 4) << position;
    EXPECT_TRUE ((bool) settings.getProperty ("movedUserContent", false));
}

INSTANTIATE_TEST_SUITE_P (Signals, ApplicationQuitSignal,
                          ::testing::Values (QuitSignalCase { "SIGTERM", SIGTERM }, QuitSignalCase { "SIGHUP", SIGHUP }),
                          [] (const auto& info) { return std::string (info.param.name); });

namespace
{
/** The size hints of the window titled `title` as a window manager reads them (xprop's words). */
juce::String sizeHintsOf (const juce::String& title)
{
    for (const auto& line : juce::StringArray::fromLines (windowTree()))
    {
        if (! line.contains ("\"" + title + "\""))
            continue;
        juce::ChildProcess xprop;
        const auto id = line.trim().upToFirstOccurrenceOf (" ", false, false);
        if (! xprop.start (juce::StringArray { "xprop", "-id", id, "WM_NORMAL_HINTS" }))
            return {};
        return xprop.readAllProcessOutput();
    }
    return {};
}

class ApplicationWithStoredPosition : public Application,
                                      public ::testing::WithParamInterface<const char*>
{
};
} // namespace

// A stored position whose edges lie past what an int holds is one that no display can hold: the
// window opens centred, tells the window manager its smallest size, and the program ends
// cleanly when told to, at every start.
TEST_P (ApplicationWithStoredPosition, StartsCentredAndEndsCleanly)
{
    for (int run = 0; run < 2; ++run)
    {
        Kest::JsonFile settings (dataA / "settings.json");
        settings.setString ("/windowPos", GetParam());
        ASSERT_TRUE (settings.save());

        Program program (dataA.file());
        ASSERT_TRUE (program.waitForOutput (runningLine)) << "run " << run << "\n" << program.output;
        const bool shown = program.mainWindowShown();
        ASSERT_TRUE (shown) << "run " << run << "\n" << program.output;
        EXPECT_TRUE (sizeHintsOf ("Kest Zubit 3.1.1").contains ("program specified minimum size: 1121 by 600"))
            << sizeHintsOf ("Kest Zubit 3.1.1");

        program.process.kill (SIGTERM);
        EXPECT_EQ (program.waitForExit(), 0) << "run " << run << "\n" << program.output;
        EXPECT_NE (juce::JSON::parse (dataA / "settings.json").getProperty ("windowPos", {}).toString(), GetParam())
            << "the place the window had is stored instead";
    }
}

INSTANTIATE_TEST_SUITE_P (Positions, ApplicationWithStoredPosition,
                          ::testing::Values ("1 1 2147483647 10", "2000000000 0 2000000000 10", "100 2000000000 1200 2000000000"));

namespace
{
/** Makes `dataFolder` that of a user who signed in to `server` on an earlier start and accepted
    the licence, and keeps the content of `family` (its name in lower case) in `library`. The
    environment the program runs in. */
juce::StringArray returningUserOf (Kest::Test::StandinServer& server, const char* account, const char* password,
                                   const juce::File& dataFolder, const juce::File& sharedFolder, const juce::String& family,
                                   const juce::File& library)
{
    Kest::setTrustedCaFile (juce::File (juce::String (server.caFile())));
    {
        Kest::ServerLogin login (dataFolder, "zubit", juce::String (server.baseUrl()));
        std::optional<bool> ok;
        login.loginWithCredentials (account, password, {}, [&] (auto result) { ok = result.ok; });
        for (int waited = 0; waited < 20000 && ! ok.has_value(); waited += 10)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
        EXPECT_EQ (ok, true) << "the earlier sign-in" << server.output();
    }
    Kest::setTrustedCaFile ({});

    Kest::JsonFile settings (dataFolder.getChildFile ("settings.json"));
    Kest::setValueAtPointer (settings.root, "/eula_version", MainComponent::getEulaVersion());
    settings.save();

    Kest::JsonFile familySettings (sharedFolder.getChildFile ("Kest/" + family + "/settings.json"));
    familySettings.setString ("/library_folder", library.getFullPathName());
    familySettings.save();

    return { "KEST_DATA_DIR=" + dataFolder.getFullPathName(), "KEST_SHARED_DIR=" + sharedFolder.getFullPathName(),
             "KEST_SERVER_BASE=" + juce::String (server.baseUrl()), "KEST_CA_FILE=" + juce::String (server.caFile()) };
}

/** The stand-in serving one user a family with one product, from fixtures in `fixtures`. */
std::unique_ptr<Kest::Test::StandinServer> serveOneProduct (const ScratchFolder& fixtures, const char* account, const char* password,
                                                            const std::string& familyCode, const std::string& familyName,
                                                            const nlohmann::json& record, const std::vector<Kest::Test::FixtureFile>& files)
{
    Kest::Test::FixtureWriter writer (fixtures.file().getFullPathName().toStdString());
    writer.addUser (account, password);
    writer.addProduct (familyCode, familyName, record, files);
    writer.save();
    Kest::Test::StandinOptions options;
    options.fixturesDir = writer.dir();
    return std::make_unique<Kest::Test::StandinServer> (options);
}

/** A program that was told to end by the system ended through its normal shut-down: no abort,
    no thread killed by force, no crash reported. */
void expectCleanEnd (const std::optional<int>& code, const juce::String& output, const juce::File& dataFolder)
{
    ASSERT_TRUE (code.has_value()) << "the program did not end\n" << output.getLastCharacters (3000);
    EXPECT_EQ (*code, 0) << "128 + 6 is an abort\n" << output.getLastCharacters (3000);
    EXPECT_FALSE (output.contains ("by force")) << output.getLastCharacters (3000);
    EXPECT_EQ (dataFolder.getChildFile ("crashes").getNumberOfChildFiles (juce::File::findFiles), 0) << "a crash was reported";
}

/** The stand-in with one family, "Pulsar", whose one product is a preset and an installer that
    runs for five minutes. With its preset on disk and its plug-in not installed, the product is
    out of date: the program updates it by itself once it has signed in, and the update ends with
    that installer running. */
class ApplicationWhileAnInstallerRuns : public ApplicationQuitSignal
{
protected:
    static void SetUpTestSuite()
    {
        fixtures = std::make_unique<ScratchFolder> ("kest-installer-quit-fixture");
        server = serveOneProduct (*fixtures, account, password, "pulsar", "Pulsar",
                                  { { "PRODUCT_ID", "5101" }, { "CATEGORY", "main" }, { "DISPLAY_NAME", "Pulsar" }, { "VERSION", "1.0.0" } },
                                  { { "$pulsar$/Presets/Init.fxp", presetBytes, "" },
                                    { "$tmp$/Pulsar Setup.exe", "#!/bin/sh\necho $$ > \"$0.pid\"\nexec sleep 300\n", "" } });
    }

    static void TearDownTestSuite()
    {
        server = nullptr;
        fixtures = nullptr;
    }

    /** A user who signed in on an earlier start, accepted the licence and keeps the family's
        content in a folder of the test, where its preset lies. The program's environment. */
    juce::StringArray returningUser()
    {
        const auto library = shared / "Pulsar library";
        library.getChildFile ("Presets").createDirectory();
        library.getChildFile ("Presets/Init.fxp").replaceWithText (presetBytes);
        return returningUserOf (*server, account, password, dataA.file(), shared.file(), "pulsar", library);
    }

    static constexpr const char* account = "pat@example.org";
    static constexpr const char* password = "pulsar-pass";
    static constexpr const char* presetBytes = "preset";
    static inline std::unique_ptr<ScratchFolder> fixtures;
    static inline std::unique_ptr<Kest::Test::StandinServer> server;
    ScratchFolder shared { "kest-installer-quit-shared" };
};
} // namespace

// The system's demand to end while a product's installer runs: the program ends within a few
// seconds, through its normal shut-down (exit code 0, no crash reported), and leaves the
// installer to finish on its own, as a process that ends leaves its children on this system.
TEST_P (ApplicationWhileAnInstallerRuns, EndsPromptlyAndLeavesTheInstallerToFinish)
{
    Program program (juce::StringArray(), returningUser());
    ASSERT_TRUE (program.started);

    const auto pidFile = dataA / "tmp/Pulsar Setup.exe.pid";
    for (int waited = 0; waited < 60000 && pidFile.loadFileAsString().trim().getIntValue() <= 0; waited += 200)
        program.waitForOutput ("\x01", 200);
    const auto installer = (pid_t) pidFile.loadFileAsString().trim().getIntValue();
    ASSERT_GT (installer, 0) << "the update's installer did not start\n" << program.output;
    const auto installerFolder = juce::File ("/proc/" + juce::String (installer));

    program.process.kill (GetParam().signal);
    const auto code = program.waitForExit (30000);
    const bool installerRuns = installerFolder.getChildFile ("cmdline").loadFileAsString().startsWith ("sleep");
    ::kill (installer, SIGKILL);

    expectCleanEnd (code, program.output, dataA.file());
    EXPECT_TRUE (installerRuns) << "the installer did not go on";
    EXPECT_FALSE (mutexHeld());
}

INSTANTIATE_TEST_SUITE_P (Signals, ApplicationWhileAnInstallerRuns,
                          ::testing::Values (QuitSignalCase { "SIGTERM", SIGTERM }, QuitSignalCase { "SIGHUP", SIGHUP }),
                          [] (const auto& info) { return std::string (info.param.name); });

namespace
{
/** The stand-in with one family, "Veil". The shared application-data folder cannot be made (it
    lies below a file), so the program asks for administrator rights to make it, on the task
    pool. The system's pkexec is replaced, in this process's own mount namespace, by one that
    waits as for a password until it is ended. */
class ApplicationWhileElevationWaits : public Application
{
protected:
    static void SetUpTestSuite()
    {
        fixtures = std::make_unique<ScratchFolder> ("kest-elevation-quit-fixture");
        server = serveOneProduct (*fixtures, account, password, "veil", "Veil",
                                  { { "PRODUCT_ID", "5201" }, { "CATEGORY", "main" }, { "DISPLAY_NAME", "Veil" } },
                                  { { "$veil$/Presets/Init.fxp", "preset", "" } });
    }

    static void TearDownTestSuite()
    {
        server = nullptr;
        fixtures = nullptr;
    }

    /** Puts the waiting pkexec in the system's place. */
    bool replacePkexec()
    {
        for (const auto* place : { "/usr/bin/pkexec", "/bin/pkexec" })
            if (juce::File (place).existsAsFile())
                return ::mount (prompt.program().getFullPathName().toRawUTF8(), place, nullptr, MS_BIND, nullptr) == 0;
        return false;
    }

    static constexpr const char* account = "lee@example.org";
    static constexpr const char* password = "veil-pass";
    static inline std::unique_ptr<ScratchFolder> fixtures;
    static inline std::unique_ptr<Kest::Test::StandinServer> server;
    ScratchFolder shared { "kest-elevation-quit-shared" };
    const Kest::Test::WaitingPkexec prompt { dataB / "bin", 300 };
};
} // namespace

// Child, in a mount namespace of its own: the system's demand to end while the program waits
// for the user's password. The program ends through its normal shut-down (exit code 0, no crash
// reported) without waiting for the answer, and the prompt goes with it.
TEST_F (ApplicationWhileElevationWaits, DISABLED_EndsPromptlyAndWithdrawsThePrompt)
{
    ASSERT_TRUE (replacePkexec()) << std::strerror (errno);
    // The shared application-data folder lies below the system's plug-in folders, which here
    // lie below a file.
    (shared / "blocker").replaceWithText ("a file, not a folder");
    auto environment = returningUserOf (*server, account, password, dataA.file(), shared.file(), "veil", shared / "Veil library");
    environment.add ("KEST_PLUGIN_ROOT=" + (shared / "blocker").getFullPathName());
    Program program (juce::StringArray(), environment);
    ASSERT_TRUE (program.started);

    for (int waited = 0; waited < 60000 && prompt.pid() <= 0; waited += 200)
        program.waitForOutput ("\x01", 200);
    ASSERT_GT (prompt.pid(), 0) << "the program did not ask for administrator rights\n" << program.output;
    const auto promptFolder = juce::File ("/proc/" + juce::String (prompt.pid()));

    program.process.kill (SIGTERM);
    const auto code = program.waitForExit (30000);
    const bool promptWaits = promptFolder.getChildFile ("cmdline").loadFileAsString().startsWith ("sleep");

    expectCleanEnd (code, program.output, dataA.file());
    EXPECT_FALSE (promptWaits) << "the password prompt outlived the program";
    EXPECT_FALSE (mutexHeld());
}

TEST (ApplicationElevationQuit, EndsPromptlyAndWithdrawsThePrompt)
{
    const auto result = Kest::Test::runTestInOwnMountNamespace ("ApplicationWhileElevationWaits.DISABLED_EndsPromptlyAndWithdrawsThePrompt");
    EXPECT_TRUE (result.passed()) << result.output;
}

namespace
{
constexpr const char* cannotUseLine = "Kest Zubit cannot use its data folder ";

struct UnusableFolderCase
{
    const char* name;
    std::function<juce::File (const juce::File& scratch)> make; // makes the case, returns the data folder to give
};

void PrintTo (const UnusableFolderCase& c, std::ostream* os) { *os << c.name; }

class ApplicationWithUnusableDataFolder : public Application,
                                          public ::testing::WithParamInterface<UnusableFolderCase>
{
};

bool windowShown (const juce::String& title)
{
    for (int i = 0; i < 150; ++i)
    {
        if (windowTree().contains ("\"" + title + "\""))
            return true;
        juce::Thread::sleep (100);
    }
    return false;
}
} // namespace

// A data folder or lock file that cannot be used is not another instance: the user sees why the
// program does not start, and the exit status says it failed.
TEST_P (ApplicationWithUnusableDataFolder, SaysWhyWhereTheUserSeesItAndFails)
{
    const auto folder = GetParam().make (dataA.file());
    Program program (folder);
    ASSERT_TRUE (program.started);

    EXPECT_TRUE (windowShown (ZubitApplication::startFailureTitle)) << "a message on the display";
    EXPECT_TRUE (program.waitForOutput (cannotUseLine)) << "and in the log: " << program.output;
    EXPECT_TRUE (program.output.contains (folder.getFullPathName())) << program.output;
    EXPECT_FALSE (program.output.contains (runningLine)) << "the program itself does not run";
    EXPECT_TRUE (program.process.isRunning()) << "the message waits for the user";

    program.process.kill (SIGTERM);
    EXPECT_EQ (program.waitForExit(), 1) << program.output;
}

INSTANTIATE_TEST_SUITE_P (
    Cases, ApplicationWithUnusableDataFolder,
    ::testing::Values (
        UnusableFolderCase { "LockFileIsAFolder",
                             [] (const juce::File& scratch)
                             {
                                 scratch.getChildFile (juce::String (ZubitApplication::instanceLockName) + ".lock").createDirectory();
                                 return scratch;
                             } },
        UnusableFolderCase { "LockFileIsADanglingLink",
                             [] (const juce::File& scratch)
                             {
                                 scratch.getChildFile ("gone").createSymbolicLink (scratch.getChildFile (juce::String (ZubitApplication::instanceLockName) + ".lock"), true);
                                 return scratch;
                             } },
        UnusableFolderCase { "DataFolderIsAFile",
                             [] (const juce::File& scratch)
                             {
                                 scratch.getChildFile ("data").replaceWithText ("not a folder");
                                 return scratch.getChildFile ("data");
                             } },
        UnusableFolderCase { "DataFolderIsADanglingLink",
                             [] (const juce::File& scratch)
                             {
                                 scratch.getChildFile ("gone").createSymbolicLink (scratch.getChildFile ("data"), true);
                                 return scratch.getChildFile ("data");
                             } }),
    [] (const auto& info) { return std::string (info.param.name); });

// Child, as an unprivileged user and without a display: the folder's permissions or a missing
// home folder stop the start; the message goes to the output and the exit status is 1.
TEST (ApplicationChild, DISABLED_UnusableFoldersOfTheUserEndWithAnError)
{
    // A display that cannot exist (without DISPLAY the framework would try ":0").
    const juce::String noDisplay = "DISPLAY=:65000";
    ScratchFolder scratch { "kest-unusable" };
    struct Case
    {
        const char* what;
        std::function<juce::StringArray()> environment;
    };
    const auto withFolderMode = [&scratch, noDisplay] (const char* name, int mode)
    {
        const auto folder = scratch / name;
        folder.createDirectory();
        ::chmod (folder.getFullPathName().toRawUTF8(), (mode_t) mode);
        return juce::StringArray { noDisplay, "KEST_DATA_DIR=" + folder.getFullPathName() };
    };
    const Case cases[] = {
        { "a data folder of mode 000", [&] { return withFolderMode ("closed", 0); } },
        { "a read-only data folder", [&] { return withFolderMode ("read-only", 0500); } },
        { "no HOME (the account's home folder does not exist)", [&] { return juce::StringArray { noDisplay, "KEST_DATA_DIR", "HOME" }; } },
        { "a read-only HOME",
          [&]
          {
              const auto home = scratch / "home";
              home.createDirectory();
              ::chmod (home.getFullPathName().toRawUTF8(), 0500);
              return juce::StringArray { noDisplay, "KEST_DATA_DIR", "HOME=" + home.getFullPathName() };
          } },
    };

    for (const auto& c : cases)
    {
        Program program (juce::StringArray(), c.environment());
        ASSERT_TRUE (program.started) << c.what;
        const auto code = program.waitForExit();
        ASSERT_TRUE (code.has_value()) << c.what << ": the program ends";
        EXPECT_EQ (*code, 1) << c.what << "\n" << program.output;
        EXPECT_TRUE (program.output.contains (cannotUseLine)) << c.what << "\n" << program.output;
        EXPECT_FALSE (program.output.contains (runningLine)) << c.what;
    }
}

TEST (ApplicationUnusableFolders, OfTheUserEndWithAnError)
{
    const auto result = Kest::Test::runTestInChild ("ApplicationChild.DISABLED_UnusableFoldersOfTheUserEndWithAnError", true);
    EXPECT_TRUE (result.passed()) << result.output;
}

// Child, in mount and network namespaces of its own, where a display ":0" runs that nobody else
// sees: a start without DISPLAY has no display, so an unusable data folder ends it at once with
// its message in the output, never on a screen ":0" that another session may own.
TEST (ApplicationChild, DISABLED_WithoutDisplayAnUnusableDataFolderEndsAtOnce)
{
    // The test's own display may have become ":0" already (the first number free in this network
    // namespace); otherwise one is started, with /tmp made private so that nothing of another
    // display's stands in its way.
    struct DisplayZero
    {
        ~DisplayZero()
        {
            if (started)
                server.kill();
        }
        juce::ChildProcess server;
        bool started = false;
    } displayZero;
    if (juce::String (std::getenv ("DISPLAY")) != ":0")
    {
        // Never over the /tmp of the machine: only in a mount namespace other than the parent's.
        const auto mountNamespace = [] (const juce::String& process)
        {
            char target[128] = {};
            const auto n = ::readlink (("/proc/" + process + "/ns/mnt").toRawUTF8(), target, sizeof (target) - 1);
            return n > 0 ? std::string (target, (size_t) n) : std::string();
        };
        ASSERT_NE (mountNamespace ("self"), mountNamespace (juce::String ((int) ::getppid())))
            << "run through ApplicationWithoutDisplay.AnUnusableDataFolderEndsAtOnce only";
        ASSERT_EQ (::mount ("tmpfs", "/tmp", "tmpfs", 0, "mode=1777"), 0) << std::strerror (errno);
        displayZero.started = displayZero.server.start (juce::StringArray { "Xvfb", ":0", "-nolisten", "tcp" }, 0);
        ASSERT_TRUE (displayZero.started);
        const juce::File socket ("/tmp/.X11-unix/X0");
        for (int i = 0; i < 200 && ! socket.exists(); ++i)
            juce::Thread::sleep (50);
        ASSERT_TRUE (socket.exists()) << "the display :0 of this child";
    }

    ScratchFolder scratch { "kest-no-display" };
    ASSERT_TRUE ((scratch / "data").replaceWithText ("not a folder"));
    const auto folder = scratch / "data/data";
    Program program (juce::StringArray(), { "DISPLAY", "KEST_DATA_DIR=" + folder.getFullPathName() });
    ASSERT_TRUE (program.started);
    const auto code = program.waitForExit();
    ASSERT_TRUE (code.has_value()) << "the program ends rather than wait on the display :0\n" << program.output;
    EXPECT_EQ (*code, 1) << program.output;
    EXPECT_TRUE (program.output.contains (cannotUseLine)) << program.output;
    EXPECT_FALSE (program.output.contains (runningLine));
}

TEST (ApplicationWithoutDisplay, AnUnusableDataFolderEndsAtOnce)
{
    const auto result = Kest::Test::runTestInOwnMountAndNetworkNamespace (
        "ApplicationChild.DISABLED_WithoutDisplayAnUnusableDataFolderEndsAtOnce");
    EXPECT_TRUE (result.passed()) << result.output;
}

// Data files nested far too deep for a parser that recurses once per level are unreadable text
// like any other: the program starts over them, keeps the unusable settings aside and ends
// cleanly; nothing has to be deleted by hand before the next start.
TEST_F (Application, StartsOverDataFilesNestedTooDeep)
{
    const std::string deep (150000, '[');
    for (const auto* name : { "settings.json", "credentials_zubit.json", "cookies_zubit.json", "registry.json",
                              "lastKnownState.json", "wrongContent.json" })
        ASSERT_TRUE ((dataA / name).replaceWithData (deep.data(), deep.size())) << name;

    for (int run = 0; run < 2; ++run)
    {
        Program program (dataA.file());
        ASSERT_TRUE (program.waitForOutput (runningLine)) << "run " << run << "\n" << program.output;
        const bool shown = program.mainWindowShown();
        EXPECT_TRUE (shown) << "run " << run << "\n" << program.output;

        program.process.kill (SIGTERM);
        EXPECT_EQ (program.waitForExit(), 0) << "run " << run << "\n" << program.output;
    }

    juce::MemoryBlock kept;
    ASSERT_TRUE ((dataA / "settings.json.bad").loadFileAsData (kept));
    EXPECT_EQ (kept.toString().toStdString(), deep) << "the unusable settings are kept aside";

    // That is in the runs' log files too, not only on the standard error.
    juce::String logs;
    for (const auto& file : (dataA / "log").findChildFiles (juce::File::findFiles, false, "*.txt"))
        logs << file.loadFileAsString();
    EXPECT_TRUE (logs.contains ("settings.json (arrays or objects nested deeper than 256): kept a copy as settings.json.bad")) << logs;

    // Nothing is lost: each data file holds what it held, or its copy aside does.
    for (const auto* name : { "credentials_zubit.json", "cookies_zubit.json", "registry.json", "lastKnownState.json", "wrongContent.json" })
    {
        juce::MemoryBlock now, aside;
        (dataA / name).loadFileAsData (now);
        (dataA / (juce::String (name) + ".bad")).loadFileAsData (aside);
        EXPECT_TRUE (now.toString().toStdString() == deep || aside.toString().toStdString() == deep) << name;
    }
}

namespace
{
/** An SVG whose entity names itself, in an attribute the picture reader never looks at: the
    framework's reader would expand it without end. */
constexpr const char* selfExpandingSvg = "<!DOCTYPE svg [<!ENTITY a \"x&a;\">]><svg xmlns=\"http://www.w3.org/2000/svg\" "
                                         "class=\"&a;\"><rect width=\"1\" height=\"1\"/></svg>";

struct HostileIconCase
{
    const char* name;
    bool cached; // in the picture cache already at the start, else fetched from the server
};

void PrintTo (const HostileIconCase& c, std::ostream* os) { *os << c.name; }

/** The stand-in with one family, "Tessel", whose one expansion has that SVG as its icon. */
class ApplicationWithHostileCardIcon : public Application,
                                       public ::testing::WithParamInterface<HostileIconCase>
{
protected:
    static void SetUpTestSuite()
    {
        fixtures = std::make_unique<ScratchFolder> ("kest-hostile-icon-fixture");
        Kest::Test::FixtureWriter (fixtures->file().getFullPathName().toStdString()).writeFile (iconPath + 1, selfExpandingSvg);
        server = serveOneProduct (*fixtures, account, password, "tessel", "Tessel",
                                  { { "PRODUCT_ID", "5301" }, { "DISPLAY_NAME", "Tessel Grains" }, { "LOGO", iconPath } },
                                  { { "$tessel$/Presets/Grain.fxp", "preset", "" } });
    }

    static void TearDownTestSuite()
    {
        server = nullptr;
        fixtures = nullptr;
    }

    static constexpr const char* account = "kim@example.org";
    static constexpr const char* password = "tessel-pass";
    // The stamp lies in the past: a cached copy is current and is not fetched again.
    static constexpr const char* iconPath = "/images/tessel-icon_1700000000.svg";
    static inline std::unique_ptr<ScratchFolder> fixtures;
    static inline std::unique_ptr<Kest::Test::StandinServer> server;
    ScratchFolder shared { "kest-hostile-icon-shared" };
};
} // namespace

// A card icon that the framework's reader would expand without end is refused where it is
// decoded: the program runs on, and ends through its normal shut-down when told to. The cache
// file emptied is the sign that the icon was decoded.
TEST_P (ApplicationWithHostileCardIcon, RunsOnAfterDecodingItAndEndsCleanly)
{
    server->reset();
    const auto library = shared / "Tessel library";
    ASSERT_TRUE (library.createDirectory());
    const auto environment = returningUserOf (*server, account, password, dataA.file(), shared.file(), "tessel", library);
    const auto cacheFile = dataA / "cache/images/tessel-icon.svg";
    if (GetParam().cached)
    {
        ASSERT_TRUE (cacheFile.getParentDirectory().createDirectory() && cacheFile.replaceWithText (selfExpandingSvg));
    }

    Program program (juce::StringArray(), environment);
    ASSERT_TRUE (program.started);

    const auto decoded = [&] { return cacheFile.existsAsFile() && cacheFile.getSize() == 0; };
    for (int waited = 0; waited < 60000 && ! decoded() && program.process.isRunning(); waited += 200)
        program.waitForOutput ("\x01", 200);
    const bool running = program.process.isRunning();
    const auto state = running ? juce::String ("it runs") : "it ended with status " + juce::String (program.process.waitForExit (0).value_or (-1));
    ASSERT_TRUE (decoded()) << "the icon was never decoded (" << state << ")\n" << program.output.getLastCharacters (3000);
    EXPECT_EQ (server->requestCount (iconPath), GetParam().cached ? 0 : 1);
    ASSERT_TRUE (running) << state << "\n" << program.output.getLastCharacters (3000);

    program.process.kill (SIGTERM);
    expectCleanEnd (program.waitForExit (30000), program.output, dataA.file());
    EXPECT_FALSE (mutexHeld());
}

INSTANTIATE_TEST_SUITE_P (Icons, ApplicationWithHostileCardIcon,
                          ::testing::Values (HostileIconCase { "Served", false }, HostileIconCase { "Cached", true }),
                          [] (const auto& info) { return std::string (info.param.name); });
