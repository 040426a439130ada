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
    result.output = child->readAllProcessOutput();
    child->waitForProcessToFinish (60000);
    result.exitCode = (int) child->getExitCode();
    return result;
}
} // namespace Kest::Test
