#include <gtest/gtest.h>

#include "modules/platform/NamedEvents.h"
#include "tests/support/FileMode.h"
#include "tests/support/RuntimeFolder.h"
#include "tests/support/ScratchFolder.h"
#include "tests/support/ThreadWaits.h"

#include <sys/stat.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>
#include <utime.h>

using Kest::Platform::NamedEvent;
using Kest::Platform::WakeEvent;
using Kest::Test::ScratchFolder;

namespace
{
/** Every test gets its own runtime folder, so events never meet those of other runs. */
class NamedEvents : public ::testing::Test
{
protected:
    Kest::Test::RuntimeFolder scratch;
};
} // namespace

TEST (NamedEventFileNames, AreSafeAndDistinct)
{
    struct Case { juce::String name; juce::String file; };
    const Case cases[] = {
        { "com.kest.zubit.is_running_yes", "com.kest.zubit.is_running_yes" },
        { "com.kest.my synth.ask_is_running", "com.kest.my%20synth.ask_is_running" },
        { "com.kest.a/b.new_content", "com.kest.a%2Fb.new_content" },
        { "..", "%2E." },
        { ".hidden", "%2Ehidden" },
        { "100%", "100%25" },
        { juce::String::fromUTF8 ("caf\xc3\xa9"), "caf%C3%A9" },
        { "Upper.lower", "Upper.lower" },
        { "", "" },
    };
    for (auto& c : cases)
        EXPECT_EQ (Kest::Platform::eventFileName (c.name), c.file) << c.name;

    const auto longA = "com.kest." + juce::String::repeatedString ("a", 300) + ".new_content";
    const auto longB = "com.kest." + juce::String::repeatedString ("a", 300) + ".ask_is_running";
    const auto fileA = Kest::Platform::eventFileName (longA);
    EXPECT_LE (fileA.length(), 200);
    EXPECT_TRUE (fileA.matchesWildcard ("com.kest.aaa*~????????????????", false)) << fileA;
    EXPECT_NE (fileA, Kest::Platform::eventFileName (longB)) << "names that share a long start stay apart";

    // An escape is never cut in half.
    const auto escaped = Kest::Platform::eventFileName (juce::String::repeatedString (" ", 100));
    EXPECT_TRUE (escaped.upToFirstOccurrenceOf ("~", false, false).matchesWildcard ("*%20", false)) << escaped;
}

TEST_F (NamedEvents, FolderIsPrivateToTheUser)
{
    const auto folder = Kest::Platform::namedEventsFolder();
    EXPECT_EQ (folder, scratch / "kest-events");
    EXPECT_EQ (Kest::Test::fileMode (folder), 0700);

    // A folder that is not ours, or is a link to elsewhere, is never used.
    folder.deleteRecursively();
    ScratchFolder elsewhere;
    ASSERT_TRUE (elsewhere.file().createSymbolicLink (folder, true));
    EXPECT_NE (Kest::Platform::namedEventsFolder(), folder);

    folder.deleteFile();
    ASSERT_TRUE (folder.createDirectory());
    ASSERT_EQ (::chown (folder.getFullPathName().toRawUTF8(), 65534, 65534), 0);
    EXPECT_NE (Kest::Platform::namedEventsFolder(), folder);
}

TEST_F (NamedEvents, SetResetAndStaleLeftovers)
{
    auto sender = NamedEvent::open ("com.kest.test.flag", NamedEvent::Use::signal);
    auto other = NamedEvent::open ("com.kest.test.flag", NamedEvent::Use::signal);
    ASSERT_NE (sender, nullptr);
    EXPECT_EQ (NamedEvent::open ("", NamedEvent::Use::signal), nullptr);

    EXPECT_FALSE (other->isSet());
    EXPECT_TRUE (sender->set());
    EXPECT_TRUE (other->isSet()) << "both handles name one event";
    EXPECT_TRUE (sender->set()) << "setting a set event is fine";
    EXPECT_TRUE (other->reset());
    EXPECT_FALSE (sender->isSet());
    EXPECT_TRUE (other->reset()) << "resetting an unset event is fine";

    // A process that died in the middle of a pulse leaves its file behind.
    ASSERT_TRUE (sender->set());
    const auto path = sender->getFile().getFullPathName();
    const utimbuf old { std::time (nullptr) - 60, std::time (nullptr) - 60 };
    ASSERT_EQ (::utime (path.toRawUTF8(), &old), 0);
    EXPECT_FALSE (sender->isSet());
    EXPECT_TRUE (sender->set()) << "a new pulse replaces the leftover";
    EXPECT_TRUE (sender->isSet());
    EXPECT_EQ (scratch.file().getChildFile ("kest-events").getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*"), 1)
        << "no temporary files stay behind";
}

TEST_F (NamedEvents, WaitingSeesSetsButNotPastPulses)
{
    auto waiter = NamedEvent::open ("com.kest.test.wait", NamedEvent::Use::wait);
    auto sender = NamedEvent::open ("com.kest.test.wait", NamedEvent::Use::signal);
    auto unrelated = NamedEvent::open ("com.kest.test.other", NamedEvent::Use::signal);
    auto wake = WakeEvent::create();
    ASSERT_NE (waiter, nullptr);
    ASSERT_NE (wake, nullptr);

    // Already set: seen at once.
    sender->set();
    EXPECT_EQ (waiter->waitUntilSet (*wake), NamedEvent::WaitResult::set);
    sender->reset();

    // A pulse that is over before the wait starts is not seen; another event's is ignored.
    sender->set();
    sender->reset();
    unrelated->set();
    std::thread waker ([&] { juce::Thread::sleep (100); wake->signal(); });
    EXPECT_EQ (waiter->waitUntilSet (*wake), NamedEvent::WaitResult::woken);
    waker.join();
    unrelated->reset();

    // A set while waiting is seen, even when it is over by the time the waiter looks. The pulse
    // comes once the waiter is blocked in its wait: one that is over before the wait begins is
    // not seen (above), and a loaded machine can start the wait later than any fixed time.
    const auto waiterThread = (int) ::syscall (SYS_gettid);
    std::thread setter ([&]
    {
        EXPECT_TRUE (Kest::Test::waitUntilBlockedIn (waiterThread, { SYS_poll, SYS_ppoll }));
        sender->set();
        sender->reset();
    });
    EXPECT_EQ (waiter->waitUntilSet (*wake), NamedEvent::WaitResult::set);
    setter.join();

    // The wake event is auto-reset.
    wake->signal();
    EXPECT_TRUE (wake->wait (0));
    EXPECT_FALSE (wake->wait (0));

    // The folder going away ends the wait.
    Kest::Platform::namedEventsFolder().deleteRecursively();
    EXPECT_EQ (waiter->waitUntilSet (*wake), NamedEvent::WaitResult::failed);
}
