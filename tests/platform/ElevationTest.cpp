/*
 * Tests the elevation pieces: path checks, plan JSON round trips and refusals, plan files, the
 * calling user, protected folders, carrying out plans, and the pkexec wrapper. A plan is built as
 * operations plus a script, serialised with toJson, written by writePlanFile, and read back by
 * readPlanFile. readPlanFile checks owner, link and mode before parsing with fromJson, and
 * carryOutPlan then executes the operations. Several tests assert that they run as root, since
 * ownership changes and PKEXEC_UID handling need it. The elevator tests put a test peer at a path
 * named pkexec, or use WaitingPkexec to hold a prompt open.
 */
#include <gtest/gtest.h>

#include "modules/platform/Elevation.h"
#include "tests/support/FileMode.h"
#include "tests/support/ScratchFolder.h"
#include "tests/support/ThreadWaits.h"
#include "tests/support/WaitingPkexec.h"

#include <sys/stat.h>
#include <unistd.h>

using namespace Kest::Platform;
using Kest::Test::ScopedEnvironment;
using Kest::Test::ScratchFolder;

namespace
{
juce::String path (const juce::File& f)
{
    return f.getFullPathName();
}

// A plan holding the given operations and a default-constructed script.
FileOperationPlan planOf (std::vector<FileOperation> operations)
{
    FileOperationPlan plan;
    plan.operations = std::move (operations);
    return plan;
}
} // namespace

TEST (ElevationPlan, OnlyPlainAbsolutePathsAreAccepted)
{
    struct Case { const char* path; bool plain; };
    // Plain means absolute, with no empty, "." or ".." component and no trailing slash; "/" alone
    // is accepted. Spaces inside names are fine.
    const Case cases[] = {
        { "/", true },
        { "/opt/vst/Synth.so", true },
        { "/opt/vst folder/Synth 2.so", true },
        { "", false },
        { "relative/path", false },
        { "/opt/../etc/passwd", false },
        { "/opt/vst/..", false },
        { "/opt/./vst", false },
        { "/opt//vst", false },
        { "/opt/vst/", false },
    };
    for (auto& c : cases)
        EXPECT_EQ (isPlainAbsolutePath (c.path), c.plain) << c.path;
}

TEST (ElevationPlan, JsonRoundTripAndRefusals)
{
    // One operation of each kind; only copy and move carry a destination, the others leave the
    // third field empty.
    auto plan = planOf ({ { FileOperation::Kind::deleteFile, "/a/file", {} },
                          { FileOperation::Kind::deleteFolder, "/a/folder", {} },
                          { FileOperation::Kind::createDirectory, "/b/new folder", {} },
                          { FileOperation::Kind::copy, "/c/src", "/b/new folder/src" },
                          { FileOperation::Kind::move, "/c/other", "/b/new folder/other" } });
    // The script must survive the round trip byte for byte, carriage return included.
    plan.script = "del /f \"/a/file\"\r\n";

    juce::String error;
    const auto back = FileOperationPlan::fromJson (plan.toJson(), error);
    ASSERT_TRUE (back.has_value()) << error;
    EXPECT_EQ (back->operations, plan.operations);
    EXPECT_EQ (back->script, plan.script);

    // A single bad entry refuses the whole plan.
    struct Case { const char* why; const char* json; };
    // The cases show the JSON form: a delete entry needs a folder flag to say file or folder, and
    // copy and move use source and destination. In the outside-path case the first entry is valid,
    // but the second's ".." component refuses the whole plan.
    const Case refused[] = {
        { "not JSON", "del /f x" },
        { "not an object", "[1, 2]" },
        { "no operations", "{\"script\": \"\"}" },
        { "unknown operation", "{\"operations\": [{\"op\": \"chmod\", \"path\": \"/etc/shadow\"}]}" },
        { "path outside what was asked",
          "{\"operations\": [{\"op\": \"createDirectory\", \"path\": \"/opt/vst\"},"
          " {\"op\": \"move\", \"source\": \"/home/u/Synth.so\", \"destination\": \"/opt/vst/../../etc/cron.d/x\"}]}" },
        { "relative path", "{\"operations\": [{\"op\": \"delete\", \"path\": \"vst\", \"folder\": true}]}" },
        { "deletion without its kind", "{\"operations\": [{\"op\": \"delete\", \"path\": \"/opt/vst\"}]}" },
        { "path not text", "{\"operations\": [{\"op\": \"createDirectory\", \"path\": 7}]}" },
    };
    for (auto& c : refused)
    {
        // Cleared each round so a non-empty error can only come from this case.
        error.clear();
        EXPECT_FALSE (FileOperationPlan::fromJson (c.json, error).has_value()) << c.why;
        EXPECT_TRUE (error.isNotEmpty()) << c.why;
    }
}

TEST (ElevationPlan, EveryPathComesBackAsItWent)
{
    // Names outside the first 65536 characters, control characters, quotes.
    const FileOperationPlan plan { { { FileOperation::Kind::createDirectory, juce::String::fromUTF8 ("/srv/\xf0\x9f\x8e\xb9 Samples/\xf3\x87\x87\x87"), {} },
                                     { FileOperation::Kind::deleteFile, "/srv/tab\there/back\bspace/quote\"d", {} },
                                     { FileOperation::Kind::copy, juce::String::fromUTF8 ("/srv/caf\xc3\xa9\\x"), "/srv/new\nline" } },
                                   juce::String::fromUTF8 ("rem \xf0\x9f\x8e\xb9\r\n") };
    juce::String error;
    const auto back = FileOperationPlan::fromJson (plan.toJson(), error);
    ASSERT_TRUE (back.has_value()) << error;
    EXPECT_EQ (back->operations, plan.operations);
    // Compared as raw UTF-8 so any lossy conversion or leftover escaping on the way through JSON
    // shows up.
    EXPECT_EQ (back->operations[0].path.toStdString(), "/srv/\xf0\x9f\x8e\xb9 Samples/\xf3\x87\x87\x87");
}

TEST (ElevationPlan, PlanFilesArePrivateAndCheckedBeforeUse)
{
    ScratchFolder scratch;
    const auto plan = planOf ({ { FileOperation::Kind::createDirectory, "/x/y", {} } });

    // Plan files are numbered in the given folder: copy.json first, then copy2.json when that name
    // is taken.
    const auto first = writePlanFile (plan, scratch.file());
    const auto second = writePlanFile (plan, scratch.file());
    EXPECT_EQ (first, scratch / "copy.json");
    EXPECT_EQ (second, scratch / "copy2.json") << "the first free number";
    EXPECT_EQ (Kest::Test::fileMode (first), 0600);

    juce::String error;
    // readPlanFile takes the uid the file must belong to and returns nothing, with an error, when
    // any check fails.
    EXPECT_TRUE (readPlanFile (first, ::getuid(), error).has_value()) << error;

    // Any uid other than the owner's must be refused.
    EXPECT_FALSE (readPlanFile (first, 65534, error).has_value()) << "not the calling user's";
    EXPECT_TRUE (error.contains ("another user")) << error;

    const auto link = scratch / "link.json";
    // createSymbolicLink is called on the target, so link.json is made pointing to first.
    ASSERT_TRUE (first.createSymbolicLink (link, true));
    EXPECT_FALSE (readPlanFile (link, ::getuid(), error).has_value());
    EXPECT_TRUE (error.contains ("symbolic link")) << error;

    ::chmod (second.getFullPathName().toRawUTF8(), 0644);
    EXPECT_FALSE (readPlanFile (second, ::getuid(), error).has_value()) << "open to other users";

    EXPECT_FALSE (readPlanFile (scratch / "missing.json", ::getuid(), error).has_value());
}

TEST (ElevationPlan, CallingUserComesFromPkexecOnlyWhenElevated)
{
    // PKEXEC_UID is honoured only under effective uid 0, so the checks below need root.
    ASSERT_EQ (::geteuid(), 0u) << "the tests run as root";
    {
        ScopedEnvironment caller ("PKEXEC_UID", "65534");
        EXPECT_EQ (callingUserId(), 65534u);
    }
    {
        ScopedEnvironment caller ("PKEXEC_UID", "65534x");
        // Trailing text makes the whole value invalid rather than partly parsed, so it falls back
        // to the effective uid, 0.
        EXPECT_EQ (callingUserId(), 0u);
    }
    ::unsetenv ("PKEXEC_UID");
    EXPECT_EQ (callingUserId(), 0u);
}

TEST (ElevationPlan, ProtectedFolders)
{
    ScratchFolder scratch;
    const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
    struct Case { juce::String path; bool isProtected; };
    // Protected covers the root, mount points, root's home and the current user's home; a missing
    // folder and an ordinary scratch folder are not protected.
    const Case cases[] = {
        { "/", true },
        { "/proc", true },          // a mount point
        { "/root", true },          // root's home folder
        { "/nonexistent-folder-of-nobody", false },
        { path (home), true },
        { path (scratch.file()), false },
    };
    for (auto& c : cases)
        EXPECT_EQ (isProtectedFolder (c.path), c.isProtected) << c.path;
}

// Each test gets a fresh layout. A folder tree to delete contains a link, old/link-out, that
// points back to keep. There is also a plug-in to move, a preset with mode 0640 to copy, and a
// single file to delete.
class CarryOut : public ::testing::Test
{
protected:
    CarryOut()
    {
        (scratch / "old/inner").createDirectory();
        (scratch / "old/inner/data.bin").replaceWithText ("x");
        (scratch / "keep").createDirectory();
        (scratch / "keep/precious.txt").replaceWithText ("keep me");
        (scratch / "keep").createSymbolicLink (scratch / "old/link-out", true);
        (scratch / "plugin.so").replaceWithText ("plug-in");
        (scratch / "preset.txt").replaceWithText ("preset");
        ::chmod (path (scratch / "preset.txt").toRawUTF8(), 0640);
        (scratch / "single.txt").replaceWithText ("single");
    }

    // Errors are cleared so they belong to this run only. The result is 0 when all went well and 1
    // otherwise; two failed deletes and creates in one run still give 1.
    int run (const FileOperationPlan& plan)
    {
        errors.clear();
        return carryOutPlan (plan, errors);
    }

    ScratchFolder scratch;
    juce::StringArray errors;
};

TEST_F (CarryOut, EveryKindOfOperation)
{
    // Deleting an already-absent file counts as success, and creating vst/64 also makes vst. The
    // copy and move then land in those new folders.
    const auto plan = planOf ({
        { FileOperation::Kind::deleteFolder, path (scratch / "old"), {} },
        { FileOperation::Kind::deleteFile, path (scratch / "single.txt"), {} },
        { FileOperation::Kind::deleteFile, path (scratch / "already-gone"), {} },
        { FileOperation::Kind::createDirectory, path (scratch / "vst/64"), {} },
        { FileOperation::Kind::copy, path (scratch / "preset.txt"), path (scratch / "vst/preset.txt") },
        { FileOperation::Kind::move, path (scratch / "plugin.so"), path (scratch / "vst/64/plugin.so") },
    });
    EXPECT_EQ (run (plan), 0) << errors.joinIntoString ("\n");

    EXPECT_FALSE ((scratch / "old").exists());
    // Deleting old removes the link inside it, not the folder the link points to.
    EXPECT_EQ ((scratch / "keep/precious.txt").loadFileAsString(), "keep me") << "links inside are removed, not followed";
    EXPECT_FALSE ((scratch / "single.txt").exists());
    EXPECT_EQ ((scratch / "vst/preset.txt").loadFileAsString(), "preset");
    EXPECT_EQ (Kest::Test::fileMode (scratch / "vst/preset.txt"), 0640) << "a copy keeps the permissions";
    EXPECT_TRUE ((scratch / "preset.txt").existsAsFile()) << "a copy keeps the source";
    EXPECT_EQ ((scratch / "vst/64/plugin.so").loadFileAsString(), "plug-in");
    EXPECT_FALSE ((scratch / "plugin.so").exists());
    // Only files directly in vst are counted, so any temporary file left beside preset.txt would
    // make this 2.
    EXPECT_EQ ((scratch / "vst").getNumberOfChildFiles (juce::File::findFiles, "*"), 1) << "no temporary copies stay";
}

TEST_F (CarryOut, WhatIsMadeForTheCallingUserBecomesTheirs)
{
    ASSERT_EQ (::geteuid(), 0u) << "the tests run as root";
    const auto ownerOf = [] (const juce::File& file)
    {
        struct stat st {};
        return ::lstat (path (file).toRawUTF8(), &st) == 0 ? (long) st.st_uid : -1L;
    };
    // Kest is missing and made on the way to Kest/Morva library. keep already exists and must not
    // change owner.
    const auto plan = planOf ({
        { FileOperation::Kind::createDirectory, path (scratch / "Kest/Morva library"), {} },
        { FileOperation::Kind::createDirectory, path (scratch / "keep"), {} },
        { FileOperation::Kind::copy, path (scratch / "preset.txt"), path (scratch / "Kest/preset.txt") },
    });
    {
        ScopedEnvironment caller ("PKEXEC_UID", "65534");
        EXPECT_EQ (run (plan), 0) << errors.joinIntoString ("\n");
    }
    EXPECT_EQ (ownerOf (scratch / "Kest"), 65534L) << "a missing parent is made for the user too";
    EXPECT_EQ (ownerOf (scratch / "Kest/Morva library"), 65534L);
    EXPECT_EQ (ownerOf (scratch / "Kest/preset.txt"), 65534L);
    EXPECT_EQ (ownerOf (scratch / "keep"), 0L) << "what was there stays as it was";
    EXPECT_EQ (ownerOf (scratch.file()), 0L);

    // Run by root for root (no one asked through the elevation): nothing changes hands.
    ::unsetenv ("PKEXEC_UID");
    EXPECT_EQ (run (planOf ({ { FileOperation::Kind::createDirectory, path (scratch / "root only"), {} } })), 0);
    EXPECT_EQ (ownerOf (scratch / "root only"), 0L);
}

TEST_F (CarryOut, ReplacesExistingDestinations)
{
    (scratch / "vst").createDirectory();
    (scratch / "vst/plugin.so").replaceWithText ("old version");
    (scratch / "vst/preset.txt").replaceWithText ("old preset");
    // Both destinations exist with old contents; copy and move must replace them rather than fail.
    EXPECT_EQ (run (planOf ({ { FileOperation::Kind::copy, path (scratch / "preset.txt"), path (scratch / "vst/preset.txt") },
                              { FileOperation::Kind::move, path (scratch / "plugin.so"), path (scratch / "vst/plugin.so") } })),
               0);
    EXPECT_EQ ((scratch / "vst/plugin.so").loadFileAsString(), "plug-in");
    EXPECT_EQ ((scratch / "vst/preset.txt").loadFileAsString(), "preset");
}

TEST_F (CarryOut, FailuresStopOnlyAtCopiesAndMoves)
{
    // Deletions and folder creations go on after a failure, but the run reports it.
    const auto blocker = scratch / "blocker";
    blocker.replaceWithText ("a file where a folder is needed");
    // "/" is refused as protected, and the folder under a plain file cannot be made. The deletion
    // after them still runs, and the run returns 1 for both failures.
    EXPECT_EQ (run (planOf ({ { FileOperation::Kind::deleteFolder, "/", {} },
                              { FileOperation::Kind::createDirectory, path (blocker) + "/sub", {} },
                              { FileOperation::Kind::deleteFile, path (scratch / "single.txt"), {} } })),
               1);
    EXPECT_FALSE ((scratch / "single.txt").exists()) << "later operations still ran";
    EXPECT_TRUE (errors.joinIntoString ("\n").contains ("Refusing to delete /")) << errors.joinIntoString ("\n");

    // The first copy or move that fails ends the run.
    EXPECT_EQ (run (planOf ({ { FileOperation::Kind::move, path (scratch / "missing.so"), path (scratch / "x.so") },
                              { FileOperation::Kind::move, path (scratch / "plugin.so"), path (scratch / "moved.so") } })),
               1);
    // The second move never ran, because the first failed move ended the run.
    EXPECT_TRUE ((scratch / "plugin.so").existsAsFile());
    EXPECT_FALSE ((scratch / "moved.so").exists());

    // A copy into a missing folder fails (the plan creates folders first), and so does a
    // copy of a link.
    (scratch / "plugin.so").createSymbolicLink (scratch / "link.so", true);
    EXPECT_EQ (run (planOf ({ { FileOperation::Kind::copy, path (scratch / "plugin.so"), path (scratch / "nowhere/plugin.so") } })), 1);
    EXPECT_EQ (run (planOf ({ { FileOperation::Kind::copy, path (scratch / "link.so"), path (scratch / "copied.so") } })), 1);
    EXPECT_FALSE ((scratch / "copied.so").exists());

    // The home folder is never deleted recursively.
    const auto home = path (juce::File::getSpecialLocation (juce::File::userHomeDirectory));
    // The home folder is refused before anything is removed, so it still stands.
    EXPECT_EQ (run (planOf ({ { FileOperation::Kind::deleteFolder, home, {} } })), 1);
    EXPECT_TRUE (juce::File (home).isDirectory());
}

TEST (PkexecElevator, MapsTheOutcomes)
{
    ScratchFolder scratch;
    const auto standIn = scratch / "pkexec"; // the test peer acts as pkexec under this name
    // KEST_TEST_PEER is a path provided by the build. Through the link, it runs under the name
    // pkexec and takes its exit code from KEST_TEST_PKEXEC_EXIT when that is set.
    ASSERT_TRUE (juce::File (KEST_TEST_PEER).createSymbolicLink (standIn, true));
    PkexecElevator elevator (standIn);

    struct Case { const char* why; const char* exit; const char* program; Elevator::Outcome outcome; int code; };
    // The program's own exit codes give ran. The exit codes 126 and 127 of pkexec itself map to
    // refused and failed, and a pkexec that does not exist is also failed.
    const Case cases[] = {
        { "the program's exit code 0", nullptr, "/bin/true", Elevator::Outcome::ran, 0 },
        { "the program's exit code 1", nullptr, "/bin/false", Elevator::Outcome::ran, 1 },
        { "the user dismissed the prompt", "126", "/bin/true", Elevator::Outcome::refused, 126 },
        { "no authorisation could be had", "127", "/bin/true", Elevator::Outcome::failed, 127 },
    };
    for (auto& c : cases)
    {
        // Held in an optional so the variable is set only for cases that give one, and removed
        // again at the end of each iteration.
        std::optional<ScopedEnvironment> exit;
        if (c.exit != nullptr)
            exit.emplace ("KEST_TEST_PKEXEC_EXIT", c.exit);
        // No arguments and no stop check, so the run ends only when the program does.
        const auto result = elevator.runElevated (juce::File (c.program), {}, {});
        EXPECT_EQ (result.outcome, c.outcome) << c.why;
        EXPECT_EQ (result.exitCode, c.code) << c.why;
    }

    EXPECT_EQ (PkexecElevator (scratch / "no-such-pkexec").runElevated (juce::File ("/bin/true"), {}, {}).outcome,
               Elevator::Outcome::failed);
}

TEST (PkexecElevator, AWaitThatIsStoppedEndsAtOnceAndWithdrawsThePrompt)
{
    ScratchFolder scratch;
    const Kest::Test::WaitingPkexec prompt (scratch / "bin");
    PkexecElevator elevator (prompt.program());

    // Asked to stop once the prompt is up; without the question the wait would last the
    // prompt's minute.
    const auto result = elevator.runElevated (juce::File ("/bin/true"), {}, [&] { return prompt.pid() > 0; });
    EXPECT_EQ (result.outcome, Elevator::Outcome::stopped);
    EXPECT_TRUE (prompt.waitUntilGone()) << "the prompt stays open for nobody";
}

// A worker waiting for the prompt sleeps until it ends or the worker is told to stop: the wait
// costs no wake-ups, and the stop still ends it at once.
TEST (PkexecElevator, AWaitOnAWorkerCostsNoWakeUpsAndEndsAtOnceWhenItIsStopped)
{
    ScratchFolder scratch;
    const Kest::Test::WaitingPkexec prompt (scratch / "bin");
    PkexecElevator elevator (prompt.program());

    std::optional<Elevator::Outcome> outcome;
    // The job runs on a pool worker given the shouldStop check. The helper samples the worker's
    // context switches while it waits and then stops it, with negative values meaning the wait
    // never began or never ended.
    const auto sampled = Kest::Test::sampleWaitOnPoolJob (
        [&] (const std::function<bool()>& shouldStop) { outcome = elevator.runElevated (juce::File ("/bin/true"), {}, shouldStop).outcome; },
        [&] { return prompt.pid() > 0; });
    EXPECT_GE (sampled.switches, 0) << "the wait did not begin";
    // At most two switches in a second means the worker sleeps rather than polling.
    EXPECT_LE (sampled.switches, 2) << "switches of the waiting thread over a second";
    EXPECT_GE (sampled.secondsToStop, 0) << "the wait did not end when its worker was stopped";
    // Stopping must end the wait and withdraw the prompt in under a second.
    EXPECT_LT (sampled.secondsToStop, 1.0);
    EXPECT_EQ (outcome, Elevator::Outcome::stopped);
    EXPECT_TRUE (prompt.waitUntilGone()) << "the prompt stays open for nobody";
}
