// "Uninstall All" of the expansions header: it asks its host first, as a single
// uninstall does, unless the destructive questions are switched off; busy expansions and those
// that cannot be uninstalled are skipped either way.
#include "tests/support/PostedMessages.h"
#include "tests/views/headers/HeaderTestSupport.h"

#include "views/headers/ExpHeader.h"

using namespace Kest::Test;

namespace
{
// The five record ids, one per kind of product the header is given. Only installedId and
// outdatedId are both installed and idle, so those two are the only ones the test expects to be
// deleted.
constexpr int notInstalledId = 720001;
constexpr int installedId = 720002;
constexpr int outdatedId = 720003;
constexpr int busyId = 720004; // installed, a deep verification queued
constexpr int developmentId = 720005;

// One run of the parameterised test. confirmDestructive goes to open(). answer is the button index
// pressed, and -1 where no question is expected. asked and deletes are the expected outcomes.
struct UninstallAllCase
{
    const char* name;
    bool confirmDestructive;
    int answer; // the button pressed when asked
    bool asked;
    bool deletes;
};

// Lets gtest print a failing parameter as its name instead of its raw bytes.
void PrintTo (const UninstallAllCase& c, std::ostream* os) { *os << c.name; }

class ExpHeaderUninstallAll : public HeaderFixture,
                              public ::testing::WithParamInterface<UninstallAllCase>
{
protected:
    // The header is released before the formatter it was built on, and both are released before
    // the base TearDown opens the held pools and stops the manager's jobs.
    void TearDown() override
    {
        header = nullptr;
        formatter = nullptr;
        HeaderFixture::TearDown();
    }

    // A product whose uninstall has started shows the Deleting queue state, so this tells a queued
    // uninstall from an idle product.
    bool deleting (int id) { return manager().getProduct (id).queueState == product::QueueState::Deleting; }

    std::unique_ptr<ProgressFormatter> formatter;
    std::unique_ptr<GUI_ExpHeader> header;
};
} // namespace

TEST_P (ExpHeaderUninstallAll, AsksFirstUnlessSwitchedOff)
{
    const auto& c = GetParam();
    open (c.confirmDestructive);
    add (notInstalledId, "exp", product::InstallState::NotInstalled);
    add (installedId, "exp", product::InstallState::Installed);
    add (outdatedId, "exp", product::InstallState::UpdateAvailable);
    add (busyId, "exp", product::InstallState::Installed);
    add (developmentId, "exp", product::InstallState::Installed, true);
    // open() holds the pools, so this deep verification stays queued and busyId counts as busy for
    // the whole test; the assertion makes sure of that.
    manager().verifyProduct (busyId, true, false);
    ASSERT_TRUE (manager().isQueuedForVerify (busyId));

    formatter = std::make_unique<ProgressFormatter> (manager());
    header = std::make_unique<GUI_ExpHeader> (host, manager(), *formatter);
    auto& h = place (header, 1000);
    h.ids = { notInstalledId, installedId, busyId, outdatedId, developmentId };

    h.uninstallAll();
    const auto asked = questionAsked();
    EXPECT_EQ (asked == "Uninstall", c.asked) << asked;
    if (c.asked)
    {
        // Of the five ids, the not-installed, busy and development ones are skipped, which leaves
        // 2 in the count.
        EXPECT_EQ (host.questions.back().text, "Are you sure you want to uninstall all 2 installed expansions?");
        EXPECT_EQ (host.questions.back().buttons, " Keep | Uninstall ");
        EXPECT_EQ (host.questions.back().settingsKey, "/confirmDestructive");
        // Nothing may be queued while the question is still open.
        for (const auto id : { installedId, outdatedId })
            EXPECT_FALSE (deleting (id)) << "nothing goes before the answer";
        // By the button string, index 0 is Keep and index 1 is Uninstall.
        press (c.answer);
    }
    // Lets the work posted after the answer, or posted at once when confirmation is off, reach the
    // manager before the states are checked.
    ASSERT_TRUE (runPostedMessages());

    for (const auto id : { installedId, outdatedId })
        EXPECT_EQ (deleting (id), c.deletes) << id;
    // These three are skipped whatever the answer.
    for (const auto id : { notInstalledId, busyId, developmentId })
        EXPECT_FALSE (deleting (id)) << id;
}

// Keep asks and deletes nothing. Uninstall asks and deletes the two idle installed products. With
// confirmation off nothing is asked, the -1 answer is never pressed, and the two are deleted at
// once.
INSTANTIATE_TEST_SUITE_P (Cases, ExpHeaderUninstallAll,
                          ::testing::Values (UninstallAllCase { "KeepDeletesNothing", true, 0, true, false },
                                             UninstallAllCase { "UninstallDeletesTheIdleInstalledOnes", true, 1, true, true },
                                             UninstallAllCase { "WithoutConfirmationDeletesAtOnce", false, -1, false, true }),
                          [] (const auto& info) { return std::string (info.param.name); });

// Nothing to uninstall: nothing is asked.
TEST_F (ExpHeaderUninstallAll, NothingInstalledAsksNothing)
{
    // Confirmation is left on, so a question would be recorded if one were asked.
    open();
    add (notInstalledId, "exp", product::InstallState::NotInstalled);
    formatter = std::make_unique<ProgressFormatter> (manager());
    header = std::make_unique<GUI_ExpHeader> (host, manager(), *formatter);
    place (header, 1000).ids = { notInstalledId };

    header->uninstallAll();
    // questionAsked returns an empty string when the host has recorded no question.
    EXPECT_EQ (questionAsked(), "");
}
