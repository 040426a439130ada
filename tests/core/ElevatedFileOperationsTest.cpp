/*
 * Tests ElevatedFileOperations, a batch of deletions, folder creations, moves and copies that
 * first tries each step with the program's own rights. Only the steps that failed go to the
 * current Elevator, as a plan file plus a script that is logged. The ElevatedBatch fixture
 * installs a RecordingElevator, which keeps the program, arguments, plan contents and plan file
 * mode and returns a chosen Result; the previous elevator and a fresh logger surround each test. A
 * thread pool job checks that a stop request ends the wait for the rights. UnprivilegedBatch runs
 * the peer program as user 65534 with a set-user-id copy of the peer standing in for pkexec, and
 * the last test checks which plans the elevated switch accepts.
 */
#include <gtest/gtest.h>

#include "modules/core/ElevatedFileOperations.h"
#include "modules/core/Logging.h"
#include "modules/platform/Elevation.h"
#include "modules/platform/Folders.h"
#include "modules/platform/Process.h"
#include "tests/support/FileMode.h"
#include "tests/support/ScratchFolder.h"
#include "tests/support/WaitingPkexec.h"

#include <atomic>
#include <sys/stat.h>
#include <unistd.h>

using Kest::Platform::ChildProcess;
using Kest::Platform::Elevator;
using Kest::Platform::FileOperation;
using Kest::Test::ScratchFolder;

namespace
{
// Uses lstat, so a link reports its own owner rather than its target's. Returns (uid_t) -1 when
// the path cannot be read.
uid_t ownerOf (const juce::File& f)
{
    struct stat st {};
    return ::lstat (f.getFullPathName().toRawUTF8(), &st) == 0 ? st.st_uid : (uid_t) -1;
}

// Puts a path in double quotes, the form used both in script lines and in the plan argument.
juce::String q (const juce::File& f)
{
    return "\"" + f.getFullPathName() + "\"";
}

/** Stands in for the elevation: records what would be started and reads the plan it is given. */
class RecordingElevator : public Elevator
{
public:
    // The third parameter, the stop check, is ignored here, and the answer is returned at once.
    Result runElevated (const juce::File& program, const juce::StringArray& arguments, const std::function<bool()>&) override
    {
        ++calls;
        this->program = program;
        this->arguments = arguments;
        // arguments[1] is the quoted plan path, as the test checks later, and its quotes are
        // removed before use.
        planFile = juce::File (arguments[1].unquoted());
        // The mode and contents are read during the call because the batch deletes the plan after
        // the run.
        planMode = Kest::Test::fileMode (planFile);
        juce::String error;
        // The plan is read with this process's user id, and its operations and script are kept
        // only when it reads.
        if (auto plan = Kest::Platform::readPlanFile (planFile, ::getuid(), error))
            operations = plan->operations, script = plan->script;
        return answer;
    }

    // Defaults to a run that exited 0; tests set other answers to drive execute's result.
    Result answer { Outcome::ran, 0 };
    int calls = 0;
    juce::File program, planFile;
    juce::StringArray arguments;
    int planMode = -1;
    std::vector<FileOperation> operations;
    juce::String script;
};

class ElevatedBatch : public ::testing::Test
{
protected:
    // Each case reads the scripts logged since it began: it starts with a logger of its own.
    ElevatedBatch()
    {
        // Deleting the shared logger makes getInstance create a new one, so loggedScripts sees
        // only this test's entries.
        Kest::Logging::deleteInstance();
        Elevator::setCurrent (elevator);
    }
    ~ElevatedBatch() override
    {
        Elevator::setCurrent (previousElevator);
        Kest::Logging::deleteInstance();
    }

    // Initialised before the constructor body runs, so it holds the elevator that was current
    // before the test, and the destructor puts it back.
    const std::shared_ptr<Elevator> previousElevator = Elevator::current();

    // Writes the text to a file below the scratch folder, making its parent folders first.
    juce::File file (const juce::String& relative, const juce::String& text = "data")
    {
        auto f = scratch / relative;
        f.getParentDirectory().createDirectory();
        f.replaceWithText (text);
        return f;
    }

    ScratchFolder scratch;
    std::shared_ptr<RecordingElevator> elevator = std::make_shared<RecordingElevator>();
};

// Every script ends with this tail: reaching it in order exits 0, while a jump to :error exits 1.
const juce::String closing ("exit /b 0\r\n:error\r\nexit /b 1\r\n");

/** The script texts logged for support during the test (its logger is fresh). */
juce::StringArray loggedScripts()
{
    juce::StringArray scripts;
    // Only entries at the log level that begin with this heading count as scripts, and the heading
    // is cut off.
    const juce::String heading ("File operations that need administrator rights:\r\n");
    for (auto& entry : Kest::Logging::getInstance()->getEntries())
        if (entry.text.startsWith (heading) && entry.level == Kest::LogLevel::log)
            scripts.add (entry.text.substring (heading.length()));
    return scripts;
}

// The line a script uses to make a destination folder when it is missing.
juce::String ensureLine (const juce::File& folder)
{
    return "if not exist " + q (folder) + " mkdir " + q (folder) + "\r\n";
}

/** A copy or move line and the error check that follows it. */
juce::String stepLines (const juce::String& verb, const juce::File& source, const juce::File& destination)
{
    // Each copy or move is followed by a check that jumps to :error when the step fails.
    return verb + " " + q (source) + " " + q (destination) + "\r\nif %errorlevel% neq 0 goto :error\r\n";
}
} // namespace

TEST_F (ElevatedBatch, EverythingDoneDirectlyNeedsNoElevation)
{
    const auto oldFile = file ("old/file.txt");
    const auto oldFolder = file ("old/bundle.vst3/Contents/x.so").getParentDirectory().getParentDirectory();
    const auto kept = file ("kept/precious.txt", "keep");
    // A link inside the folder to be deleted points at scratch/kept. Deleting the folder must
    // remove the link without emptying its target.
    ASSERT_TRUE ((scratch / "kept").createSymbolicLink (oldFolder.getChildFile ("link"), true));
    const auto plugin = file ("user/Synth.so", "plug-in");
    const auto preset = file ("user/Init.preset", "preset");

    ElevatedFileOperations batch;
    batch.deleteFile (oldFile);
    batch.deleteFile (oldFolder);
    // A path that does not exist is not a failure that needs the rights.
    batch.deleteFile (scratch / "never/existed");
    batch.createDirectory (scratch / "content/Samples");
    batch.moveFile (plugin, scratch / "vst/Synth.so");
    batch.copyFile (preset, scratch / "presets/Init.preset");

    EXPECT_EQ (batch.execute (true), 0);
    EXPECT_EQ (elevator->calls, 0) << "no prompt when nothing failed";
    EXPECT_TRUE (loggedScripts().isEmpty());

    EXPECT_FALSE (oldFile.exists());
    EXPECT_FALSE (oldFolder.exists());
    EXPECT_EQ (kept.loadFileAsString(), "keep") << "links are not followed when deleting";
    EXPECT_TRUE ((scratch / "content/Samples").isDirectory());
    EXPECT_EQ ((scratch / "vst/Synth.so").loadFileAsString(), "plug-in");
    EXPECT_FALSE (plugin.exists());
    EXPECT_EQ ((scratch / "presets/Init.preset").loadFileAsString(), "preset");
    EXPECT_TRUE (preset.existsAsFile());

    EXPECT_EQ (batch.moves.size(), 1) << "execution does not empty the queues";
    // Three deletions were queued, including the one for the missing path, and all three stay
    // queued.
    EXPECT_EQ (batch.filesToDelete.size(), 3);
}

TEST_F (ElevatedBatch, FailedMoveIsHandedToTheElevatedProgram)
{
    // A file where a folder is needed: the folder cannot be made with the program's rights.
    file ("blocked", "not a folder");
    // This folder lies below a plain file, so it cannot be made directly and the move into it
    // fails.
    const auto folder = scratch / "blocked/vst";
    const auto source = file ("user/Synth.so", "plug-in");
    const auto destination = folder.getChildFile ("Synth.so");

    struct Case { const char* why; Elevator::Result answer; int expected; };
    // The Elevator's outcome and exit code map to execute's result. A run exiting 0 gives 0, a run
    // with any other code gives 1, a refusal gives 2 and a failed start gives 3.
    const Case cases[] = {
        { "the elevated run did everything", { Elevator::Outcome::ran, 0 }, 0 },
        { "the elevated run reported a failure", { Elevator::Outcome::ran, 1 }, 1 },
        { "any other exit code is a failure too", { Elevator::Outcome::ran, 9 }, 1 },
        { "the user refused the prompt", { Elevator::Outcome::refused, 126 }, 2 },
        { "the elevated program could not be started", { Elevator::Outcome::failed, 127 }, 3 },
    };
    for (auto& c : cases)
    {
        elevator->answer = c.answer;
        // A fresh batch per case, so each case makes exactly one elevated call.
        ElevatedFileOperations batch;
        batch.moveFile (source, destination);
        EXPECT_EQ (batch.execute (true), c.expected) << c.why;
    }

    // After the loop these fields hold the last case's call.
    EXPECT_EQ (elevator->program, Kest::Platform::currentExecutable());
    // The program is the running executable, started with the switch and the quoted plan path.
    EXPECT_EQ (elevator->arguments, juce::StringArray (juce::String ("--elevatedfilecopy"), q (elevator->planFile)));
    EXPECT_EQ (elevator->planFile.getParentDirectory(), Kest::Platform::privateTempFolder());
    EXPECT_EQ (elevator->planFile.getFileName(), "copy.json");
    // The plan file is readable and writable only by its owner.
    EXPECT_EQ (elevator->planMode, 0600);
    EXPECT_FALSE (elevator->planFile.exists()) << "the plan is deleted after the run";

    // The script makes the missing folder, then has a blank line, then the move with its check,
    // then the shared tail.
    EXPECT_EQ (elevator->script, ensureLine (folder) + "\r\n" + stepLines ("move", source, destination) + closing);
    // Five cases with one elevated call each, so five scripts were logged.
    EXPECT_EQ (loggedScripts().size(), 5);
    EXPECT_EQ (loggedScripts()[0], elevator->script) << "the script text is logged for support";
    // The folder the move needed appears as its own createDirectory step ahead of the move, with
    // an empty second path.
    EXPECT_EQ (elevator->operations, (std::vector<FileOperation> {
        { FileOperation::Kind::createDirectory, folder.getFullPathName(), {} },
        { FileOperation::Kind::move, source.getFullPathName(), destination.getFullPathName() } }));

    // The program itself is started either way: there is no script interpreter to run.
    elevator->answer = { Elevator::Outcome::ran, 0 };
    ElevatedFileOperations batch;
    batch.createDirectory (folder);
    // With false, a batch whose only step failed is still handed to the same program.
    EXPECT_EQ (batch.execute (false), 0);
    EXPECT_EQ (elevator->program, Kest::Platform::currentExecutable());
    // A batch with no copies or moves yields only the ensure line, the blank line and the tail.
    EXPECT_EQ (elevator->script, ensureLine (folder) + "\r\n" + closing);
}

TEST_F (ElevatedBatch, EachMissingFolderIsListedOnce)
{
    file ("blocked", "not a folder");
    // The three sources exist in the user folder; only their destinations are blocked.
    const auto a = file ("user/A.so"), b = file ("user/B.so"), c = file ("user/C.so");
    const auto folder = scratch / "blocked/vst";
    const auto otherCase = scratch / "blocked/VST";

    ElevatedFileOperations batch;
    // The folder is asked for explicitly and again as the parent of two moves, yet it gets one
    // ensure line.
    batch.createDirectory (folder);
    batch.moveFile (a, folder.getChildFile ("A.so"));
    batch.moveFile (b, folder.getChildFile ("B.so"));
    batch.moveFile (c, otherCase.getChildFile ("C.so"));
    EXPECT_EQ (batch.execute (true), 0);

    // Folder names differ by letter case on this system, so the second spelling is a folder of its own.
    EXPECT_EQ (elevator->script, ensureLine (folder) + ensureLine (otherCase) + "\r\n"
                                 + stepLines ("move", a, folder.getChildFile ("A.so"))
                                 + stepLines ("move", b, folder.getChildFile ("B.so"))
                                 + stepLines ("move", c, otherCase.getChildFile ("C.so")) + closing);
}

TEST_F (ElevatedBatch, ScriptLinesForDeletionsCopiesAndMoves)
{
    const auto folder = file ("old/bundle/x.so").getParentDirectory();
    const auto single = file ("old/file.so");
    const auto copySource = file ("user/Init.preset");
    const auto moveSource = file ("user/Synth.so");
    const auto newFolder = scratch / "new";

    juce::Array<std::pair<juce::File, juce::File>> copies, moves;
    copies.add ({ copySource, newFolder.getChildFile ("Init.preset") });
    moves.add ({ moveSource, newFolder.getChildFile ("Synth.so") });
    moves.add ({ moveSource, folder.getChildFile ("Synth.so") });
    // Deletions come first: the existing folder becomes rmdir /s /q, the file becomes del /f, and
    // the missing "gone" adds no line. Ensure lines follow, and only newFolder, which does not
    // exist, gets one, while the existing folder does not. Copies then come before moves.
    const auto script = ElevatedFileOperations::makeScript ({ folder, single, scratch / "gone" }, {}, copies, moves);

    EXPECT_EQ (script, "rmdir /s /q " + q (folder) + "\r\n"
                       "del /f " + q (single) + "\r\n"
                       + ensureLine (newFolder) + "\r\n"
                       + stepLines ("copy", copySource, newFolder.getChildFile ("Init.preset"))
                       + stepLines ("move", moveSource, newFolder.getChildFile ("Synth.so"))
                       + stepLines ("move", moveSource, folder.getChildFile ("Synth.so")) + closing);
}

//==============================================================================
namespace
{
/** Runs a batch that needs the rights on a pool's worker, as the program's jobs do. */
struct BatchJob : public juce::ThreadPoolJob
{
    // Keeps a folder that cannot be made directly, so execute needs the rights.
    explicit BatchJob (const juce::File& folder) : juce::ThreadPoolJob ("BatchJob"), uncreatable (folder) {}

    JobStatus runJob() override
    {
        ElevatedFileOperations batch;
        batch.createDirectory (uncreatable);
        // Blocks inside the elevation until the pool's stop request ends the wait.
        result = batch.execute (true);
        return jobHasFinished;
    }

    const juce::File uncreatable;
    // Atomic because the worker writes it and the test thread reads it; it stays -1 until the
    // batch returns.
    std::atomic<int> result { -1 };
};
} // namespace

TEST_F (ElevatedBatch, AJobAskedToStopEndsItsWaitForTheRightsAtOnce)
{
    const Kest::Test::WaitingPkexec prompt (scratch / "bin");
    Elevator::setCurrent (std::make_shared<Kest::Platform::PkexecElevator> (prompt.program()));
    file ("blocker", "a file, not a folder");

    juce::ThreadPool pool (1);
    // Samples below a plain file cannot be made directly, so the job has to ask for the rights.
    BatchJob job (scratch / "blocker/Samples");
    pool.addJob (&job, false);
    ASSERT_TRUE (prompt.waitUntilRunning());

    // The prompt waits a minute: a wait that ignored the request would outlast this one.
    EXPECT_TRUE (pool.removeJob (&job, true, 20000)) << "the job still waits for the rights";
    // execute reports the stop with its own result value.
    EXPECT_EQ (job.result.load(), ElevatedFileOperations::stopped);
    EXPECT_TRUE (prompt.waitUntilGone());
    // No plan file is left in the private temp folder.
    EXPECT_TRUE (Kest::Platform::privateTempFolder().findChildFiles (juce::File::findFiles, false, "copy*.json").isEmpty())
        << "the plan is gone";

    // A wait that outlived the request ends with the prompt's minute, before the job goes.
    pool.removeAllJobs (true, 90000);
}

//==============================================================================
// The whole way, as a user without rights: the peer program runs the batch as user 65534 and
// elevates through a set-user-id stand-in for pkexec, which starts it again as root with
// --elevatedfilecopy.
class UnprivilegedBatch : public ::testing::Test
{
protected:
    UnprivilegedBatch()
    {
        // The peer program is copied twice: once to run the batch, and once as pkexec, made
        // set-user-id (04755) so that it runs with the file owner's rights.
        bin.createDirectory();
        system.createDirectory();
        user.createDirectory();

        EXPECT_TRUE (juce::File (KEST_TEST_PEER).copyFileTo (bin.getChildFile ("kest_test_peer")));
        EXPECT_TRUE (juce::File (KEST_TEST_PEER).copyFileTo (bin.getChildFile ("pkexec")));
        ::chmod (bin.getChildFile ("kest_test_peer").getFullPathName().toRawUTF8(), 0755);
        ::chmod (bin.getChildFile ("pkexec").getFullPathName().toRawUTF8(), 04755);

        // system stays with the test's own user, and the checks below expect that to be user 0.
        put (system.getChildFile ("Old.so"), "old plug-in");
        put (system.getChildFile ("Old.vst3/Contents/x86_64-linux/Old.so"), "old bundle");
        put (user.getChildFile ("Synth.so"), "plug-in");
        put (user.getChildFile ("Init.preset"), "preset");
        // tmp and data are made for the environment handed to the batch run.
        user.getChildFile ("tmp").createDirectory();
        user.getChildFile ("data").createDirectory();
        // The user folder and everything in it go to 65534, the account the batch runs as.
        giveToNobody (user);
    }

    static void put (const juce::File& f, const juce::String& text)
    {
        f.getParentDirectory().createDirectory();
        f.replaceWithText (text);
    }

    static void giveToNobody (const juce::File& folder)
    {
        ::chown (folder.getFullPathName().toRawUTF8(), 65534, 65534);
        for (const auto& entry : juce::RangedDirectoryIterator (folder, true, "*", juce::File::findFilesAndDirectories))
            ::chown (entry.getFile().getFullPathName().toRawUTF8(), 65534, 65534);
    }

    /** Runs the batch as user 65534; its output. */
    juce::String runAsNobody (const juce::String& operations, juce::StringArray environment = {})
    {
        const auto description = user.getChildFile ("batch.json");
        description.replaceWithText ("{ \"pkexec\": " + juce::JSON::toString (bin.getChildFile ("pkexec").getFullPathName())
                                     + ", \"operations\": [" + operations + "] }");
        ::chown (description.getFullPathName().toRawUTF8(), 65534, 65534);

        ChildProcess child;
        ChildProcess::Options options;
        options.captureOutput = true;
        options.environment = environment;
        // The temp folder, data folder and home all point inside user, where 65534 can write.
        options.environment.add ("TMPDIR=" + user.getChildFile ("tmp").getFullPathName());
        options.environment.add ("KEST_DATA_DIR=" + user.getChildFile ("data").getFullPathName());
        options.environment.add ("HOME=" + user.getFullPathName());
        // setpriv drops to 65534 for both user and group and clears the extra groups before
        // starting the peer's batch command.
        EXPECT_TRUE (child.start ({ "setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                                    bin.getChildFile ("kest_test_peer").getFullPathName(), "batch",
                                    description.getFullPathName() },
                                  options));
        auto output = child.readAllOutput();
        // Stores -1 when no exit code is reported.
        exitCode = child.waitForExit().value_or (-1);
        return output;
    }

    static juce::String op (const juce::String& kind, const juce::File& a, const juce::File& b = {})
    {
        // Deletions and folder creations take one path, while moves and copies take a source and a
        // destination. JSON::toString quotes and escapes each path.
        if (kind == "delete" || kind == "createDirectory")
            return "{\"op\": \"" + kind + "\", \"path\": " + juce::JSON::toString (a.getFullPathName()) + "}";
        return "{\"op\": \"" + kind + "\", \"source\": " + juce::JSON::toString (a.getFullPathName())
             + ", \"destination\": " + juce::JSON::toString (b.getFullPathName()) + "}";
    }

    ScratchFolder scratch;
    juce::File bin = scratch / "bin", system = scratch / "system", user = scratch / "user";
    int exitCode = -1;
};

TEST_F (UnprivilegedBatch, WhatTheUserCannotDoIsDoneElevated)
{
    const auto operations = juce::StringArray {
        op ("delete", system.getChildFile ("Old.so")),
        op ("delete", system.getChildFile ("Old.vst3")),
        op ("createDirectory", system.getChildFile ("content/Samples")),
        op ("createDirectory", user.getChildFile ("own")),
        op ("move", user.getChildFile ("Synth.so"), system.getChildFile ("vst/Synth.so")),
        op ("copy", user.getChildFile ("Init.preset"), system.getChildFile ("presets/Init.preset")),
    }.joinIntoString (",");

    const auto output = runAsNobody (operations);
    // Both the exit code and a line of the output report the result 0.
    EXPECT_EQ (exitCode, 0) << output;
    EXPECT_TRUE (output.contains ("result 0")) << output;

    EXPECT_FALSE (system.getChildFile ("Old.so").exists());
    EXPECT_FALSE (system.getChildFile ("Old.vst3").exists());
    EXPECT_TRUE (system.getChildFile ("content/Samples").isDirectory());
    EXPECT_EQ (ownerOf (system.getChildFile ("content/Samples")), 65534u)
        << "made by the elevated side and handed to the user who asked, who can use it afterwards";
    EXPECT_EQ (ownerOf (system.getChildFile ("presets/Init.preset")), 65534u);
    EXPECT_EQ (ownerOf (system), 0u) << "what was there stays as it was";
    EXPECT_EQ (ownerOf (user.getChildFile ("own")), 65534u) << "what the user can do is done directly";
    EXPECT_EQ (system.getChildFile ("vst/Synth.so").loadFileAsString(), "plug-in");
    EXPECT_FALSE (user.getChildFile ("Synth.so").exists());
    EXPECT_EQ (system.getChildFile ("presets/Init.preset").loadFileAsString(), "preset");
    // The plan goes under TMPDIR, the user's tmp folder, and no JSON file is left there
    // afterwards.
    EXPECT_EQ (user.getChildFile ("tmp").findChildFiles (juce::File::findFiles, true, "*.json").size(), 0) << "no plan is left";
}

TEST_F (UnprivilegedBatch, RefusedPromptChangesNothing)
{
    const auto output = runAsNobody (op ("delete", system.getChildFile ("Old.so")) + ","
                                         + op ("move", user.getChildFile ("Synth.so"), system.getChildFile ("vst/Synth.so")),
                                     { "KEST_TEST_PKEXEC_EXIT=126" });
    EXPECT_EQ (exitCode, 2) << output;
    EXPECT_TRUE (system.getChildFile ("Old.so").existsAsFile());
    EXPECT_TRUE (user.getChildFile ("Synth.so").existsAsFile());
    // Not even the folder the move would need was made.
    EXPECT_FALSE (system.getChildFile ("vst").exists());
}

TEST_F (UnprivilegedBatch, AFailedDirectMoveOrCopyKeepsTheDestinationUntilItIsReplaced)
{
    // The sources are the system's: the user can neither move them out of their folder nor read
    // the copy's source. The destinations are the user's and hold data already.
    put (system.getChildFile ("Locked.so"), "new plug-in");
    put (system.getChildFile ("secret.preset"), "new preset");
    ::chmod (system.getChildFile ("secret.preset").getFullPathName().toRawUTF8(), 0600);
    // The destinations are in the user's folder, so only the sources need the rights.
    const auto movedOnto = user.getChildFile ("vst/Synth.so");
    const auto copiedOnto = user.getChildFile ("presets/Init.preset");

    struct Case
    {
        const char* name;
        const char* pkexecExit; // the stand-in's refusal; null: it runs the plan
        int result;
        const char* moved;      // what each destination holds afterwards
        const char* copied;
    };
    const Case cases[] = {
        { "elevation refused", "KEST_TEST_PKEXEC_EXIT=126", 2, "old plug-in", "old preset" },
        { "elevation granted", nullptr, 0, "new plug-in", "new preset" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Written again for each case because the granted case replaces them; giveToNobody then
        // hands the fresh files back to 65534.
        put (movedOnto, "old plug-in");
        put (copiedOnto, "old preset");
        giveToNobody (user);

        const auto output = runAsNobody (op ("move", system.getChildFile ("Locked.so"), movedOnto) + ","
                                             + op ("copy", system.getChildFile ("secret.preset"), copiedOnto),
                                         c.pkexecExit != nullptr ? juce::StringArray { c.pkexecExit } : juce::StringArray());
        EXPECT_EQ (exitCode, c.result) << output;
        EXPECT_EQ (movedOnto.loadFileAsString().toStdString(), c.moved);
        EXPECT_EQ (copiedOnto.loadFileAsString().toStdString(), c.copied);
    }
}

//==============================================================================
// The elevated side, as the application object runs it (the peer program is that application).
TEST (ElevatedCommandLine, RunsOnlyPlansOfTheCallingUser)
{
    ScratchFolder scratch;
    const auto target = scratch / "target";
    const auto victim = scratch / "victim.txt";
    victim.replaceWithText ("x");

    // Each plan is written to the scratch folder, and owner becomes both its user and its group.
    auto writePlan = [&] (const juce::String& name, std::vector<FileOperation> operations, uid_t owner)
    {
        Kest::Platform::FileOperationPlan plan;
        plan.operations = std::move (operations);
        const auto f = Kest::Platform::writePlanFile (plan, scratch.file(), name);
        ::chown (f.getFullPathName().toRawUTF8(), owner, owner);
        return f;
    };
    const std::vector<FileOperation> work { { FileOperation::Kind::createDirectory, target.getFullPathName(), {} },
                                            { FileOperation::Kind::deleteFile, victim.getFullPathName(), {} } };

    // The test runs as user 0, so the plan owned by 0 is the caller's and the one owned by 65534
    // belongs to someone else.
    const auto others = writePlan ("others", work, 65534);
    const auto mine = writePlan ("mine", work, 0);
    const auto link = scratch / "link.json";
    // A link to the caller's own plan, which is refused although its target would pass.
    mine.createSymbolicLink (link, true);
    const auto outside = writePlan ("outside", { { FileOperation::Kind::createDirectory, target.getFullPathName(), {} },
                                                 { FileOperation::Kind::deleteFile, victim.getFullPathName(), {} } },
                                    0);
    // A path that leaves the folder it names is refused with the whole plan.
    outside.replaceWithText (outside.loadFileAsString().replace (victim.getFullPathName(),
                                                                 target.getFullPathName() + "/../victim.txt"));
    ::chmod (outside.getFullPathName().toRawUTF8(), 0600);

    struct Case { const char* why; juce::String arguments; int code; bool done; };
    // Every plan would make target and delete victim. Only the last case may run one, so each
    // earlier refusal still finds target missing and victim present.
    const Case cases[] = {
        { "a plan owned by someone else", "--elevatedfilecopy \"" + others.getFullPathName() + "\"", 1, false },
        { "a plan that is a link", "--elevatedfilecopy \"" + link.getFullPathName() + "\"", 1, false },
        { "a plan with a path outside what was asked", "--elevatedfilecopy \"" + outside.getFullPathName() + "\"", 1, false },
        { "a plan that does not exist", "--elevatedfilecopy \"" + (scratch / "none.json").getFullPathName() + "\"", 1, false },
        { "no quoted path", "--elevatedfilecopy " + mine.getFullPathName(), 1, false },
        { "the calling user's own plan", "--elevatedfilecopy \"" + mine.getFullPathName() + "\"", 0, true },
    };
    for (auto& c : cases)
    {
        ChildProcess app;
        ChildProcess::Options options;
        options.captureOutput = true;
        // One argument holding the switch, a blank and the quoted path, like the command line text.
        ASSERT_TRUE (app.start ({ KEST_TEST_PEER, c.arguments }, options));
        const auto output = app.readAllOutput();
        // Each refusal exits 1, and the plan that ran exits 0.
        EXPECT_EQ (app.waitForExit(), c.code) << c.why << "\n" << output;
        EXPECT_EQ (target.isDirectory(), c.done) << c.why;
        EXPECT_EQ (! victim.exists(), c.done) << c.why;
    }

    // processCommandLine returns false for a command line without the exact switch.
    EXPECT_FALSE (ElevatedFileOperations::processCommandLine ("--verbose \"" + mine.getFullPathName() + "\""));
    EXPECT_FALSE (ElevatedFileOperations::processCommandLine ("--ELEVATEDFILECOPY \"" + mine.getFullPathName() + "\""))
        << "the switch is case-sensitive";
}
