/*
 * Checks two SystemInfo queries. isRunningAsAdministrator must match an effective user id of 0.
 * getFileCreationTime must return nanoseconds since 1970 that order files by when they were
 * created, and 0 for a file that does not exist.
 */
#include <gtest/gtest.h>

#include "modules/platform/SystemInfo.h"
#include "tests/support/ChildTest.h"
#include "tests/support/ScratchFolder.h"

#include <thread>
#include <unistd.h>

using Kest::Test::ScratchFolder;

TEST (SystemInfoChild, DISABLED_ReportsNoAdministrator)
{
    EXPECT_FALSE (Kest::Platform::isRunningAsAdministrator());
}

TEST (SystemInfo, AdministratorMeansTheEffectiveUserIsRoot)
{
    if (::geteuid() == 0)
    {
        EXPECT_TRUE (Kest::Platform::isRunningAsAdministrator());
        // The child test expects false, so this passes only when the child runs without an
        // effective root user.
        const auto child = Kest::Test::runTestInChild ("SystemInfoChild.DISABLED_ReportsNoAdministrator", true);
        EXPECT_TRUE (child.passed()) << child.output;
    }
    else
    {
        EXPECT_FALSE (Kest::Platform::isRunningAsAdministrator());
    }
}

TEST (SystemInfo, CreationTimeOrdersFilesByTheirCreation)
{
    ScratchFolder scratch;
    // The names sort opposite to the creation order, so a result that followed the names instead
    // of creation times would fail.
    const auto first = scratch / "b-first.txt";
    const auto second = scratch / "a-second.txt";
    ASSERT_TRUE (first.create());
    // File stamps advance with the kernel's clock tick; wait past one.
    std::this_thread::sleep_for (std::chrono::milliseconds (30));
    ASSERT_TRUE (second.create());

    const auto t1 = Kest::Platform::getFileCreationTime (first);
    const auto t2 = Kest::Platform::getFileCreationTime (second);
    EXPECT_GT (t1, 0);
    EXPECT_LT (t1, t2);
    // Dividing by 1000000 turns nanoseconds into milliseconds, and the stamp must then lie within
    // a minute of now.
    EXPECT_LE (std::abs (t1 / 1000000 - juce::Time::currentTimeMillis()), 60 * 1000) << "nanoseconds since 1970";
    EXPECT_EQ (Kest::Platform::getFileCreationTime (scratch / "missing"), 0);
}
