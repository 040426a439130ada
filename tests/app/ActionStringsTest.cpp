// The action strings the main component handles: the task notices that start and end strings
// open and close, the first run's bar, the permission error, the section change after a failed
// content-folder check, and strings that match nothing.
#include "tests/app/ShellTestSupport.h"

#include "tests/support/ScratchFolder.h"

using namespace Kest::Test;

namespace
{
class ActionStrings : public ShellFixture
{
protected:
    void SetUp() override { openWindow(); }

    /** Delivers the strings as the broadcasters do (posted, in order) and lets them run. */
    void send (std::initializer_list<juce::String> messages)
    {
        for (const auto& message : messages)
            main().sendActionMessage (message);
        ASSERT_TRUE (runPostedMessages());
    }

    /** What the shared dialog shows: "<title>|<message>|<buttons>", or "" when it is hidden. */
    juce::String shown()
    {
        if (! dialog().isShowing())
            return {};
        return dialog().title + "|" + dialog().message + "|" + dialog().buttonTexts.joinIntoString (",");
    }

    int countBars()
    {
        int count = 0;
        for (auto* extra : dialog().getExtraComponents())
            count += extra == &main().progressBar ? 1 : 0;
        return count;
    }
};

struct NoticeCase
{
    const char* name;
    std::vector<juce::String> start; // sent first, then the dialog is looked at
    juce::String notice;             // what shows then
    std::vector<juce::String> end;   // sent next
    juce::String afterEnd;           // what shows then
};

void PrintTo (const NoticeCase& c, std::ostream* os) { *os << c.name; }

class ActionStringNotices : public ActionStrings,
                            public ::testing::WithParamInterface<NoticeCase>
{
};
} // namespace

TEST_P (ActionStringNotices, StartOpensAndEndCloses)
{
    const auto& c = GetParam();
    for (const auto& message : c.start)
        main().sendActionMessage (message);
    ASSERT_TRUE (runPostedMessages());
    EXPECT_EQ (shown(), c.notice);

    for (const auto& message : c.end)
        main().sendActionMessage (message);
    ASSERT_TRUE (runPostedMessages());
    EXPECT_EQ (shown(), c.afterEnd);
    EXPECT_FALSE (main().loginDialog.isShowing()) << "only \"show_login\" itself shows the sign-in";
}

INSTANTIATE_TEST_SUITE_P (
    Table, ActionStringNotices,
    ::testing::Values (
        NoticeCase { "InstallNoticeShowsNameAndVersion", { "install:start:Morva 5.4.2" }, "Install|Installing Morva 5.4.2|", { "install:finished" }, "" },
        NoticeCase { "InstallFinishedWithMoreTextStillCloses", { "install:start:Brambler 1.0" }, "Install|Installing Brambler 1.0|",
                     { "install:finished:Brambler" }, "" },
        NoticeCase { "FixPermissions", { "fix:start" }, "File Permissions|Fixing file permissions, please wait.|", { "fix:finished" }, "" },
        NoticeCase { "AnEndStringClosesOnlyItsOwnNotice", { "install:start:Morva 5.4.2" }, "Install|Installing Morva 5.4.2|",
                     { "fix:finished", "firstrun:end", "verifycontent:ok" }, "Install|Installing Morva 5.4.2|" },
        NoticeCase { "AQuickStartAndEndShowNothing", { "install:start:Morva 5.4.2", "install:finished" }, "", {}, "" },
        NoticeCase { "PermissionErrorFindsItsMessageAfterAFolderWithColons",
                     { "permission_error:/home/dana/Sound:Kest/Lib:Failed to download *Morva Umbra*.\n\nKest Zubit can not create files in "
                       "*/home/dana/Sound:Kest/Lib*." },
                     "File Permission Error|Failed to download *Morva Umbra*.\n\nKest Zubit can not create files in */home/dana/Sound:Kest/Lib*.|OK",
                     {}, "File Permission Error|Failed to download *Morva Umbra*.\n\nKest Zubit can not create files in */home/dana/Sound:Kest/Lib*.|OK" },
        NoticeCase { "ShowLoginWithATrailingSpaceIsIgnored", { "show_login ", "scroll:3", "data_loaded", "flash:queued:410013" }, "", {}, "" }),
    [] (const auto& info) { return std::string (info.param.name); });

// A question asked while a task's notice shows is never lost to the task's end string.
TEST_F (ActionStrings, QuestionSurvivesTheEndOfTheNoticeItReplaced)
{
    int answer = -1;
    send ({ "install:start:Morva 5.4.2" });
    main().showDialog ("Uninstall", "Are you sure?", " Keep | Uninstall ", [&] (int index) { answer = index; });
    ASSERT_TRUE (runPostedMessages());
    send ({ "install:finished" });
    EXPECT_EQ (shown(), "Uninstall|Are you sure?|Keep,Uninstall");
    Mouse::click (dialog().dialogButtons[1], Mouse::centre (dialog().dialogButtons[1]));
    EXPECT_EQ (answer, 1);
    EXPECT_FALSE (main().loginDialog.isShowing());
}

// The first run's notice holds the one bar, which follows the status strings; its end takes the
// bar out.
TEST_F (ActionStrings, FirstRunNoticeCarriesOneProgressBar)
{
    holdPools();
    manager().pendingTasks = 1; // the product manager chains its own first runs
    send ({ "firstrun:start", "firstrun:start" });
    EXPECT_EQ (shown(), "First Run|Checking existing expansions, please wait a moment.|") << "the dialog trims the line breaks";
    EXPECT_EQ (countBars(), 1) << "never added twice";
    EXPECT_EQ (main().progressBar.getBounds().getWidth(), 400);
    EXPECT_EQ (main().progressBar.getHeight(), 25);

    send ({ "firstrun:status:0.25" });
    EXPECT_DOUBLE_EQ (main().progress, 0.25);
    send ({ "firstrun:status:none" });
    EXPECT_DOUBLE_EQ (main().progress, 0.0);
    send ({ "firstrun:status:1" });
    EXPECT_DOUBLE_EQ (main().progress, 1.0);

    send ({ "firstrun:end" });
    EXPECT_EQ (shown(), "");
    EXPECT_EQ (countBars(), 0);
    EXPECT_FALSE (main().progressBar.isVisible());
    manager().pendingTasks = 0;
}

// "firstrun:end" queues a first run only for a family that waits for one while nothing is
// pending: the product manager chains the others itself.
TEST_F (ActionStrings, FirstRunEndQueuesNoFirstRunTwice)
{
    ScratchFolder library { "kest-action-library" };
    manager().families = { "Morva" };
    // The family's settings, where an earlier test of this process may have marked it deep-verified.
    ProductManager::getFamilySettingsFile ("Morva").deleteFile();
    holdPools();

    manager().pendingTasks = 1;
    send ({ "firstrun:end" });
    EXPECT_FALSE (poolHasJob (manager().taskPool, "FirstRunJob")) << "a pass is pending: the product manager chains it";

    manager().pendingTasks = 0;
    manager().deepVerifiedFamilies["Morva"] = true;
    send ({ "firstrun:end" });
    EXPECT_FALSE (poolHasJob (manager().taskPool, "FirstRunJob"));

    manager().deepVerifiedFamilies["Morva"] = false;
    send ({ "firstrun:end" });
    EXPECT_TRUE (poolHasJob (manager().taskPool, "FirstRunJob")) << "a stopped first run is started again";
    manager().families.clear();
}

// "verifycontent:" closes the path check's notice; a failure opens the settings.
TEST_F (ActionStrings, ContentFolderCheckEndsTheSetupNotice)
{
    int section = 100;
    main().onSectionShown = [&] (int s) { section = s; };

    main().showCreatingFoldersNotice();
    ASSERT_TRUE (runPostedMessages());
    EXPECT_EQ (shown(), "Setup|Creating library folders|");
    send ({ "verifycontent:ok" });
    EXPECT_EQ (shown(), "");
    EXPECT_EQ (section, 100) << "the section stays";

    main().showCreatingFoldersNotice();
    ASSERT_TRUE (runPostedMessages());
    send ({ "verifycontent:fail: /home/dana/Kest" });
    EXPECT_EQ (shown(), "");
    EXPECT_EQ (section, MainComponent::settingsSection);
    EXPECT_TRUE (main().settingsFrame.isVisible());
}
