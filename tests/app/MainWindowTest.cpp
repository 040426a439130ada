#include <gtest/gtest.h>

#include <juce_core/juce_core.h>

#include <csignal>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace
{
juce::String windowTree()
{
    juce::ChildProcess xwininfo;
    if (! xwininfo.start (juce::StringArray { "xwininfo", "-root", "-tree" }))
        return {};
    return xwininfo.readAllProcessOutput();
}
} // namespace

// The program starts, shows its main window on the display and ends when asked to.
TEST (Application, OpensItsMainWindow)
{
    ASSERT_NE (std::getenv ("DISPLAY"), nullptr) << "window tests run under Xvfb";

    const juce::File program (juce::String (KEST_BINARY_DIR) + "/bin/Kest Zubit");
    ASSERT_TRUE (program.existsAsFile());

    const std::string path = program.getFullPathName().toStdString();
    char* argv[] = { const_cast<char*> (path.c_str()), nullptr };
    pid_t pid = 0;
    ASSERT_EQ (posix_spawn (&pid, path.c_str(), nullptr, nullptr, argv, environ), 0);

    bool shown = false;
    for (int i = 0; i < 100 && ! shown; ++i)
    {
        shown = windowTree().contains ("\"Kest Zubit\"");
        if (! shown)
            juce::Thread::sleep (100);
    }

    int status = 0;
    EXPECT_EQ (::waitpid (pid, &status, WNOHANG), 0) << "the program is still running";
    ::kill (pid, SIGTERM);
    ::waitpid (pid, &status, 0);

    EXPECT_TRUE (shown) << "a top-level window titled \"Kest Zubit\" appears";
}
