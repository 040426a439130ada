/*
 * Checks product::Instance on its own: the defaults of a fresh record, the fixed numbers behind
 * the install and queue states, and that move assignment carries every field across. Among those
 * fields are the atomic fileListBusy flag, the file list, the URL map and the icon images.
 */
#include <gtest/gtest.h>

#include "products/Product.h"

TEST (ProductRecord, StartsEmptyAndIdle)
{
    product::Instance record;
    EXPECT_EQ (record.id, 0);
    EXPECT_EQ (record.installState, product::InstallState::Unknown);
    EXPECT_EQ (record.queueState, product::QueueState::Idle);
    // isIdle follows queueState: true at Idle, false once the state is Verifying.
    EXPECT_TRUE (record.isIdle());
    EXPECT_TRUE (record.visible);
    EXPECT_EQ (record.totalLength, 0);
    EXPECT_FALSE (record.fileListBusy.load());
    // A default juce::Time is the zero time, so a fresh record has never reported progress.
    EXPECT_EQ (record.lastProgressTime, juce::Time());
    for (const auto& icon : record.icons)
        EXPECT_TRUE (icon.isNull());

    record.queueState = product::QueueState::Verifying;
    EXPECT_FALSE (record.isIdle());
}

TEST (ProductRecord, StateNumbersAreFixed)
{
    // static_assert pins these numbers at compile time. The saved-state file stores statuses as
    // these integers, for example 3 read back as Installed.
    static_assert (product::Unknown == 0 && product::NotAvailable == 1 && product::NotInstalled == 2
                   && product::Installed == 3 && product::UpdateAvailable == 4 && product::Incompatible == 5);
    static_assert (product::Idle == 0 && product::Queued == 1 && product::Downloading == 2
                   && product::Verifying == 3 && product::Deleting == 4);
    // The valid install states are 0 to 5, checked at both ends.
    EXPECT_FALSE (product::isValidInstallState (-1));
    EXPECT_TRUE (product::isValidInstallState (5));
    EXPECT_FALSE (product::isValidInstallState (6));
}

TEST (ProductRecord, MoveAssignmentTakesEveryField)
{
    product::Instance source;
    source.id = 42;
    source.family = "Morva";
    source.category = "exp";
    source.name = juce::CharPointer_UTF8 ("Deep\xc2\xa0" "Pads");
    source.version = "1.2.3";
    source.minWin = "10.0.19041";
    source.inDevelopment = true;
    source.isFree = true;
    source.description = "text";
    source.requirements = { 1, 2 };
    source.parents = { 7 };
    source.installState = product::InstallState::UpdateAvailable;
    source.queueState = product::QueueState::Queued;
    source.fileProgress = 0.25;
    source.completion = 0.5;
    source.taskProgress = 0.75;
    source.visible = false;
    source.lastProgressTime = juce::Time (1234);
    // The file entry is built positionally; only its path, crc and batch are checked below.
    source.files.push_back ({ "$morva$/a.mvs", 10, 5, 0xabcdu, 99, 1, 3, 2 });
    source.totalLength = 10;
    source.fileListBusy = true;
    // fileUrls is keyed by the same number as the file's crc field.
    source.fileUrls[0xabcdu] = "https://example.invalid/a";
    source.imageRequestPending = true;
    source.iconsReady = true;
    source.icons[5] = juce::Image (juce::Image::ARGB, 2, 2, true);

    product::Instance target;
    // target already holds a file, so finding exactly one file afterwards shows the old list was
    // replaced, not appended to.
    target.files.push_back ({ "$tmp$/old", 1, 0, 1, 0, 0, 0, 1 });
    target = std::move (source);

    EXPECT_EQ (target.id, 42);
    EXPECT_EQ (target.family, "Morva");
    EXPECT_EQ (target.category, "exp");
    EXPECT_EQ (target.name, juce::String (juce::CharPointer_UTF8 ("Deep\xc2\xa0" "Pads")));
    EXPECT_EQ (target.version, "1.2.3");
    EXPECT_EQ (target.minWin, "10.0.19041");
    EXPECT_TRUE (target.inDevelopment);
    EXPECT_TRUE (target.isFree);
    EXPECT_EQ (target.description, "text");
    EXPECT_EQ (target.requirements, (std::vector<int> { 1, 2 }));
    EXPECT_EQ (target.parents, std::vector<int> { 7 });
    EXPECT_EQ (target.installState, product::InstallState::UpdateAvailable);
    EXPECT_EQ (target.queueState, product::QueueState::Queued);
    EXPECT_DOUBLE_EQ (target.fileProgress, 0.25);
    EXPECT_DOUBLE_EQ (target.completion, 0.5);
    EXPECT_DOUBLE_EQ (target.taskProgress, 0.75);
    EXPECT_FALSE (target.visible);
    EXPECT_EQ (target.lastProgressTime, juce::Time (1234));
    ASSERT_EQ (target.files.size(), 1u);
    EXPECT_EQ (target.files[0].path, "$morva$/a.mvs");
    EXPECT_EQ (target.files[0].crc, 0xabcdu);
    EXPECT_EQ (target.files[0].batch, 2);
    EXPECT_EQ (target.totalLength, 10);
    // fileListBusy is atomic and read with load(); its set value must arrive in target too.
    EXPECT_TRUE (target.fileListBusy.load());
    EXPECT_EQ (target.fileUrls.at (0xabcdu), "https://example.invalid/a");
    EXPECT_TRUE (target.imageRequestPending);
    EXPECT_TRUE (target.iconsReady);
    EXPECT_TRUE (target.icons[5].isValid());
}
