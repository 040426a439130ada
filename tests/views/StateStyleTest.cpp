/*
 * Each row of the table below sets a product record's install and queue states, then checks what
 * StateStyle::forProduct paints (label text, label colour, badge colour) and what
 * StateStyle::forMenu allows. When a row has a queue state other than Idle, the painted look
 * follows the queue state while the menu flags still follow the install state: Queued over
 * NotInstalled paints "unqueue" but reads like NotInstalled in the menu. Numbers outside the
 * tables paint an empty label with zero colours. A second test reads the two style tables directly
 * and shows that looking up an absent key adds an empty row.
 */
#include <gtest/gtest.h>

#include "views/StateStyle.h"

namespace
{
// One row holds the two state numbers given to the record, followed by the expected painting and
// menu flags.
struct Case
{
    // Used both to print a failing case and as the suffix of the test's name, so each must be
    // unique and made only of letters, digits and underscores.
    const char* name;
    // Plain ints rather than the enum, so rows can carry numbers the tables don't have, such as 6,
    // -1 and 9.
    int installState;
    int queueState;
    // what the card paints
    juce::String label;
    // Compared with getARGB(), so alpha sits in the top byte; 0x00000000 is what an empty row's
    // colour reads as.
    juce::uint32 labelColour;
    juce::uint32 ringColour;
    // what its menu reads
    bool canDownload, canUninstall, canVerify;
};

// Lets gtest print only the row's name for a failing parameter instead of a byte dump of the
// struct.
void PrintTo (const Case& c, std::ostream* os) { *os << c.name; }

using namespace product;

// The last three rows show that an unknown number only empties the painting: with queue state 9
// over Installed, the menu still allows uninstall and verify.
const Case cases[] = {
    { "Unknown", Unknown, Idle, "unknown", 0xff666666, 0xff000000, false, false, false },
    { "NotAvailable", NotAvailable, Idle, "not available", 0xff666666, 0xff000000, false, false, false },
    { "NotInstalled", NotInstalled, Idle, "download", 0xff01e789, 0xff000000, true, false, false },
    { "Installed", Installed, Idle, "installed", 0xff666666, 0xff00ff00, false, true, true },
    { "UpdateAvailable", UpdateAvailable, Idle, "update", 0xff01e789, 0xffff0000, true, true, true },
    { "IncompatibleKeepsUninstallAndVerify", Incompatible, Idle, "not available", 0xff666666, 0xffff0000, false, true, true },
    { "Queued", NotInstalled, Queued, "unqueue", 0xffff662a, 0xffff00bb, true, false, false },
    { "Downloading", NotInstalled, Downloading, "cancel", 0xffff662a, 0xff01e789, true, false, false },
    { "VerifyingHasNoLabel", Installed, Verifying, "", 0xfffaa020, 0xfffaa020, false, true, true },
    { "DeletingHasNoLabel", Installed, Deleting, "", 0xffff662a, 0xffff662a, false, true, true },
    { "MenuFollowsTheInstallStateWhileQueued", UpdateAvailable, Queued, "unqueue", 0xffff662a, 0xffff00bb, true, true, true },
    { "InstallStateOutsideTheTable", 6, Idle, "", 0x00000000, 0x00000000, false, false, false },
    { "NegativeInstallState", -1, Idle, "", 0x00000000, 0x00000000, false, false, false },
    { "QueueStateOutsideTheTable", Installed, 9, "", 0x00000000, 0x00000000, false, true, true },
};

// Empty, because the test needs nothing beyond the row given by GetParam().
class CardStates : public ::testing::TestWithParam<Case>
{
};
} // namespace

TEST_P (CardStates, PaintAndMenuRows)
{
    const auto& c = GetParam();
    // A default record with only the two states set, so these two numbers alone decide the result.
    product::Instance record;
    record.installState = c.installState;
    record.queueState = c.queueState;

    const auto& painted = StateStyle::forProduct (record);
    EXPECT_EQ (painted.labelText, c.label);
    EXPECT_EQ (painted.labelColour.getARGB(), c.labelColour);
    EXPECT_EQ (painted.badgeColour.getARGB(), c.ringColour);

    const auto& menu = StateStyle::forMenu (record);
    EXPECT_EQ (menu.canDownload, c.canDownload);
    EXPECT_EQ (menu.canUninstall, c.canUninstall);
    EXPECT_EQ (menu.canVerify, c.canVerify);
}

// The fourth argument names each instantiation after its row, for example
// States/CardStates.PaintAndMenuRows/Queued.
INSTANTIATE_TEST_SUITE_P (States, CardStates, ::testing::ValuesIn (cases), [] (const auto& info) { return std::string (info.param.name); });

TEST (CardStateTables, RowsCarryTheirBadgeWordsAndBackgrounds)
{
    EXPECT_EQ (installStateStyles[product::UpdateAvailable].badgeText, "outdated");
    EXPECT_EQ (installStateStyles[product::Incompatible].badgeText, "incompatible");
    EXPECT_EQ (installStateStyles[product::NotInstalled].backgroundColour.getARGB(), 0xffffffffu);
    EXPECT_EQ (downloadStateStyles[product::Downloading].badgeText, "downloading");
    EXPECT_EQ (downloadStateStyles[product::Queued].badgeText, "queued");
    EXPECT_EQ (downloadStateStyles[product::Verifying].backgroundColour.getARGB(), 0xc0000000u);

    // A key outside a table gets an empty row that stays there (one not yet asked for: the row
    // stays for the rest of the process, also when this test runs again).
    int key = 42;
    // Starts at 42 and takes the first key not yet present. The row added below stays, so a
    // repeated run finds 42 taken and moves on to 43, and the size check still sees an insertion.
    while (installStateStyles.count (key) != 0)
        ++key;
    const auto before = installStateStyles.size();
    const auto& empty = installStateStyles[key];
    EXPECT_TRUE (empty.labelText.isEmpty() && empty.badgeText.isEmpty());
    EXPECT_TRUE (empty.backgroundColour.isTransparent());
    // The lookup alone grows the table by exactly one.
    EXPECT_EQ (installStateStyles.size(), before + 1);
    // A second lookup gives back that same element, not a fresh copy.
    EXPECT_EQ (&installStateStyles[key], &empty);
}
