/*
 * Starts one test of this same executable again in a child process and hands back its exit code
 * and output. The start helper builds the command line: an optional wrapper, then an optional
 * setpriv prefix that changes user, then the binary with a gtest filter on that one test. The
 * finish helper collects the child's output and exit status. The killed-child runner uses the
 * platform's own child process class instead, and then deletes the temp folders named after the
 * child's pid. The run functions block until the child is done; the start functions leave the
 * child to their caller.
 */
#include "tests/support/ChildTest.h"

#include "modules/platform/Process.h"
#include "tests/support/ScratchFolder.h"

namespace Kest::Test
{
namespace
{
std::unique_ptr<juce::ChildProcess> start (const juce::String& testName, int uid, const juce::StringArray& wrapper = {})
{
    juce::StringArray args (wrapper);
    // A negative uid leaves the user as it is. Any other uid becomes both the real and effective
    // user and group, and the supplementary groups are cleared.
    if (uid >= 0)
        args.addArray ({ "setpriv", "--reuid=" + juce::String (uid), "--regid=" + juce::String (uid), "--clear-groups" });
    // The wrapper goes first, so uid 65534 with no wrapper gives "setpriv --reuid=65534
    // --regid=65534 --clear-groups <binary> --gtest_also_run_disabled_tests
    // --gtest_filter=Suite.DISABLED_X".
    args.add (juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName());
    // Child tests are named DISABLED_..., so without this flag the filter would match a test that
    // is never run.
    args.add ("--gtest_also_run_disabled_tests");
    args.add ("--gtest_filter=" + testName);

    auto child = std::make_unique<juce::ChildProcess>();
    // A child that could not start gives nullptr. finish then returns the default result (exit
    // code -1, empty output), so passed() is false.
    if (! child->start (args, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
        return nullptr;
    return child;
}

ChildResult finish (std::unique_ptr<juce::ChildProcess> child)
{
    ChildResult result;
    if (child == nullptr)
        return result;
    // ctest reads "[  SKIPPED ]" anywhere in a test's output as a skip: a child whose suite could
    // not be set up would turn its parent's failure into a quiet skip.
    result.output = child->readAllProcessOutput().replace ("[  SKIPPED ]", "[ skipped ]");
    // The output has already been read to its end; the wait allows at most 60000 ms.
    child->waitForProcessToFinish (60000);
    result.exitCode = (int) child->getExitCode();
    return result;
}
} // namespace

std::unique_ptr<juce::ChildProcess> startTestInChild (const juce::String& testName, bool unprivileged)
{
    // 65534 is the uid the header gives for the user nobody.
    return start (testName, unprivileged ? 65534 : -1);
}

ChildResult runTestInChild (const juce::String& testName, bool unprivileged)
{
    return finish (startTestInChild (testName, unprivileged));
}

std::unique_ptr<juce::ChildProcess> startTestInChildAs (const juce::String& testName, int uid)
{
    return start (testName, uid);
}

ChildResult runTestInChildAs (const juce::String& testName, int uid)
{
    return finish (start (testName, uid));
}

ChildResult runKilledTestInChild (const juce::String& testName)
{
    Kest::Platform::ChildProcess child;
    Kest::Platform::ChildProcess::Options options;
    options.captureOutput = true;
    ChildResult result;
    if (! child.start ({ juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName(),
                         "--gtest_also_run_disabled_tests", "--gtest_filter=" + testName },
                       options))
        return result;
    result.output = child.readAllOutput().replace ("[  SKIPPED ]", "[ skipped ]");
    // waitForExit gives no value when the child does not exit within 60000 ms; -1 is used then.
    result.exitCode = child.waitForExit (60000).value_or (-1);

    // The test folders of a process are named after it (see ScopedTestEnvironment).
    const auto prefix = "kest-test-" + juce::String ((int) child.getPid()) + "-";
    // For a child with pid 4242 this deletes every temp folder matching "kest-test-4242-*".
    // Symbolic links are not followed while listing the folders.
    for (const auto& folder : juce::File::getSpecialLocation (juce::File::tempDirectory)
                                  .findChildFiles (juce::File::findDirectories, false, prefix + "*", juce::File::FollowSymlinks::no))
        removeFolder (folder);
    return result;
}

ChildResult runTestInOwnMountNamespace (const juce::String& testName)
{
    // unshare runs in front of the test binary, so only the child gets the private mount
    // namespace.
    return finish (start (testName, -1, { "unshare", "--mount", "--propagation", "private" }));
}

ChildResult runTestInOwnMountAndNetworkNamespace (const juce::String& testName)
{
    return finish (start (testName, -1, { "unshare", "--mount", "--net", "--propagation", "private" }));
}
} // namespace Kest::Test
