// The other process of the cross-process tests. It plays, by its arguments:
//   plugin <name>           a plug-in that answers "com.kest.<name>.ask_is_running" with
//                           "com.kest.zubit.is_running_yes"; prints "ready" once it listens and
//                           runs until SIGTERM
//   pulse <name> <plan>     pulses `name` on a schedule such as "0:a,550:b": at 0 ms through
//                           sender a, at 550 ms through sender b (two separate senders), then
//                           waits for the pulses to end and prints "done"
//   batch <file.json>       runs an ElevatedFileOperations batch described by the file
//                           ({ "pkexec": path, "operations": [ ... ] }) and prints "result <n>"
//   (named "pkexec")        a stand-in for polkit's pkexec: when installed set-user-id root it
//                           runs the given program as root with PKEXEC_UID set to the caller;
//                           $KEST_TEST_PKEXEC_EXIT makes it exit with that code instead
//   anything else           the application itself: its start hands the command line to
//                           ElevatedFileOperations::processCommandLine
#include "modules/core/ElevatedFileOperations.h"
#include "modules/core/GlobalNotifications.h"
#include "modules/platform/Elevation.h"

#include <juce_events/juce_events.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <grp.h>
#include <map>
#include <memory>
#include <unistd.h>

namespace
{
volatile std::sig_atomic_t stopRequested = 0;

int playPlugin (const juce::String& pluginName)
{
    std::signal (SIGTERM, [] (int) { stopRequested = 1; });
    auto* messages = juce::MessageManager::getInstance();
    {
        Kest::GlobalNotifications events;
        events.addListener ("com.kest." + pluginName + ".ask_is_running",
                            [&events] { events.send ("com.kest.zubit.is_running_yes"); });
        std::printf ("ready\n");
        std::fflush (stdout);
        while (stopRequested == 0)
            messages->runDispatchLoopUntil (20);
    }
    juce::MessageManager::deleteInstance();
    return 0;
}

int pulse (const juce::String& name, const juce::String& schedule)
{
    std::map<juce::String, std::unique_ptr<Kest::GlobalNotifications>> senders;
    const auto start = juce::Time::getMillisecondCounterHiRes();
    for (auto& step : juce::StringArray::fromTokens (schedule, ",", {}))
    {
        const auto at = step.upToFirstOccurrenceOf (":", false, false).getIntValue();
        const auto who = step.fromFirstOccurrenceOf (":", false, false);
        auto& sender = senders[who];
        if (sender == nullptr)
            sender = std::make_unique<Kest::GlobalNotifications>();

        const auto wait = start + at - juce::Time::getMillisecondCounterHiRes();
        if (wait > 0)
            juce::Thread::sleep ((int) wait);
        sender->send (name);
    }
    senders.clear(); // waits for the pulses to end
    std::printf ("done\n");
    return 0;
}

int runBatch (const juce::File& description)
{
    const auto plan = juce::JSON::parse (description);
    ElevatedFileOperations batch;
    if (auto* list = plan["operations"].getArray())
        for (auto& op : *list)
        {
            const auto kind = op["op"].toString();
            if (kind == "delete")
                batch.deleteFile (juce::File (op["path"].toString()));
            else if (kind == "createDirectory")
                batch.createDirectory (juce::File (op["path"].toString()));
            else if (kind == "copy")
                batch.copyFile (juce::File (op["source"].toString()), juce::File (op["destination"].toString()));
            else if (kind == "move")
                batch.moveFile (juce::File (op["source"].toString()), juce::File (op["destination"].toString()));
        }

    Kest::Platform::Elevator::setCurrent (std::make_shared<Kest::Platform::PkexecElevator> (juce::File (plan["pkexec"].toString())));
    const int result = batch.execute (true);
    std::printf ("result %d\n", result);
    std::fflush (stdout);
    return result;
}

int standInForPkexec (int argc, char** argv)
{
    if (const char* exitCode = std::getenv ("KEST_TEST_PKEXEC_EXIT"))
        return std::atoi (exitCode);
    if (argc < 2 || argv[1][0] != '/')
        return 127;

    const auto caller = ::getuid();
    if (::geteuid() == 0)
        if (::setgroups (0, nullptr) != 0 || ::setresgid (0, 0, 0) != 0 || ::setresuid (0, 0, 0) != 0)
            return 127;

    // Like pkexec: a clean environment that names the caller.
    const auto callerText = "PKEXEC_UID=" + std::to_string (caller);
    char* environment[] = { const_cast<char*> (callerText.c_str()),
                            const_cast<char*> ("PATH=/usr/sbin:/usr/bin:/sbin:/bin"), nullptr };
    ::execve (argv[1], argv + 1, environment);
    return 127;
}

class PeerApplication : public juce::JUCEApplicationBase
{
public:
    const juce::String getApplicationName() override { return "kest_test_peer"; }
    const juce::String getApplicationVersion() override { return "1"; }
    bool moreThanOneInstanceAllowed() override { return true; }

    void initialise (const juce::String& commandLine) override
    {
        if (ElevatedFileOperations::processCommandLine (commandLine))
            return;
        std::fprintf (stderr, "kest_test_peer: nothing to do\n");
        setApplicationReturnValue (64);
        quit();
    }

    void shutdown() override {}
    void anotherInstanceStarted (const juce::String&) override {}
    void systemRequestedQuit() override { quit(); }
    void suspended() override {}
    void resumed() override {}
    void unhandledException (const std::exception*, const juce::String&, int) override {}
};

juce::JUCEApplicationBase* createApplication()
{
    return new PeerApplication();
}
} // namespace

int main (int argc, char** argv)
{
    if (juce::File (juce::String::fromUTF8 (argv[0])).getFileName() == "pkexec")
        return standInForPkexec (argc, argv);

    const juce::String mode (argc > 1 ? argv[1] : "");
    if (mode == "plugin" && argc > 2)
        return playPlugin (argv[2]);
    if (mode == "pulse" && argc > 3)
        return pulse (argv[2], argv[3]);
    if (mode == "batch" && argc > 2)
        return runBatch (juce::File (juce::String::fromUTF8 (argv[2])));

    juce::JUCEApplicationBase::createInstance = &createApplication;
    return juce::JUCEApplicationBase::main (argc, (const char**) argv);
}
