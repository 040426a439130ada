#include "tests/support/ChildTest.h"

namespace Kest::Test
{
std::unique_ptr<juce::ChildProcess> startTestInChild (const juce::String& testName, bool unprivileged)
{
    juce::StringArray args;
    if (unprivileged)
        args.addArray ({ "setpriv", "--reuid=65534", "--regid=65534", "--clear-groups" });
    args.add (juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName());
    args.add ("--gtest_also_run_disabled_tests");
    args.add ("--gtest_filter=" + testName);

    auto child = std::make_unique<juce::ChildProcess>();
    if (! child->start (args, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
        return nullptr;
    return child;
}

ChildResult runTestInChild (const juce::String& testName, bool unprivileged)
{
    ChildResult result;
    auto child = startTestInChild (testName, unprivileged);
    if (child == nullptr)
        return result;
    // ctest reads "[  SKIPPED ]" anywhere in a test's output as a skip: a child whose suite could
    // not be set up would turn its parent's failure into a quiet skip.
    result.output = child->readAllProcessOutput().replace ("[  SKIPPED ]", "[ skipped ]");
    child->waitForProcessToFinish (60000);
    result.exitCode = (int) child->getExitCode();
    return result;
}
} // namespace Kest::Test
