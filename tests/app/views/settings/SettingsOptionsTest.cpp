// The "Advanced" page: its switches, what they store at once and what they tell the product manager.
#include "tests/app/views/settings/SettingsTestSupport.h"

#include "modules/core/JsonFile.h"

using namespace Kest::Test;

namespace
{
using SettingsOptionsTest = SettingsFixture;

bool storedFlag (const juce::File& file, const char* key)
{
    // The default of true makes a key that is missing from the file read as on.
    return Kest::JsonFile (file).get (key, true);
}
} // namespace

// With no keys stored, every switch starts on and both manager flags are set to match.
TEST_F (SettingsOptionsTest, WithoutStoredKeysEverySwitchIsOnAndTheManagerIsTold)
{
    EXPECT_TRUE (options().confirmToggle.getToggleState());
    EXPECT_TRUE (options().notificationsToggle.getToggleState());
    EXPECT_TRUE (options().autoUpdateToggle.getToggleState());
    EXPECT_TRUE (manager().notificationsEnabled);
    EXPECT_TRUE (manager().autoUpdateEnabled);
    EXPECT_EQ (options().confirmToggle.getButtonText(), "Confirm delete and cancel actions");
    EXPECT_EQ (options().notificationsToggle.getButtonText(), "Show notifications on download completion");
    EXPECT_EQ (options().autoUpdateToggle.getButtonText(), "Automatically update products");
    EXPECT_EQ (options().getHeight(), 174);
    // The switches are 35 pixels apart at 54, 89 and 124. Each is 20 pixels high, with a 30-pixel
    // margin on either side, which is why its width is the page width less 60.
    EXPECT_EQ (options().confirmToggle.getY(), 54);
    EXPECT_EQ (options().notificationsToggle.getY(), 89);
    EXPECT_EQ (options().autoUpdateToggle.getBounds(), juce::Rectangle<int> (30, 124, options().getWidth() - 60, 20));
}

TEST_F (SettingsOptionsTest, StoredKeysAreShownAndHandedOver)
{
    // The window is reopened so that the page reads a settings file in which all three keys are
    // false.
    closeWindow();
    openSettings (R"({"confirmDestructive": false, "notifications": false, "autoupdate": false})");
    EXPECT_FALSE (options().confirmToggle.getToggleState());
    EXPECT_FALSE (options().notificationsToggle.getToggleState());
    EXPECT_FALSE (manager().notificationsEnabled);
    EXPECT_FALSE (manager().autoUpdateEnabled);
}

TEST_F (SettingsOptionsTest, EachClickIsStoredAtOnce)
{
    struct Case
    {
        const char* key;
        Kest::IOSToggle& toggle;
        bool* managerFlag; // null: the manager is not told
    };
    const Case cases[] = {
        { "/confirmDestructive", options().confirmToggle, nullptr },
        { "/notifications", options().notificationsToggle, &manager().notificationsEnabled },
        { "/autoupdate", options().autoUpdateToggle, &manager().autoUpdateEnabled },
    };
    for (const auto& c : cases)
    {
        // Each switch starts on, so the first click turns it off and the second turns it back on.
        // The file is read back after each click.
        for (const bool expected : { false, true })
        {
            click (c.toggle);
            EXPECT_EQ (c.toggle.getToggleState(), expected) << c.key;
            EXPECT_EQ (storedFlag (settingsFile(), c.key), expected) << c.key << ": written to the file at once";
            // The confirm switch is stored in the file only, so there is no manager flag to
            // compare for it.
            if (c.managerFlag != nullptr)
            {
                EXPECT_EQ (*c.managerFlag, expected) << c.key;
            }
        }
    }
}

TEST_F (SettingsOptionsTest, ConfirmationsOffAnswerTheQuestionUnseen)
{
    // One click turns confirmations off, since the switch starts on.
    click (options().confirmToggle);
    // The value -2 is a start value that no answer takes, so any callback shows as a change.
    int answer = -2;
    MainComponent::showConfirmationFor (&frame(), "Uninstall", "Sure?", " Keep | Uninstall ", [&] (int i) { answer = i; },
                                        "/confirmDestructive");
    EXPECT_TRUE (pumpUntil ([&] { return answer != -2; }, 10000));
    // With confirmations off, the question is answered with 1 without a dialog ever being shown.
    EXPECT_EQ (answer, 1);
    EXPECT_FALSE (dialog().isShowing());
}
