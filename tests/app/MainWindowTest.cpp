// The main window: its own title bar and size limits, the remembered position, the settings it
// owns, the tooltip window it holds while the mouse is used, and the one-time user-content
// migration.
#include "tests/app/ShellTestSupport.h"

#include "app/UserContentMigration.h"
#include "modules/core/JsonFile.h"
#include "modules/platform/WindowPaint.h"
#include "tests/support/OtherXClient.h"
#include "tests/support/PostedMessages.h"
#include "tests/support/RawFiles.h"
#include "tests/support/ScratchFolder.h"
#include "tests/support/XScreen.h"

#include <array>
#include <filesystem>
#include <functional>
#include <map>
#include <string>

using namespace Kest::Test;

namespace
{
juce::Rectangle<int> displayArea()
{
    return juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->userArea;
}

/** True when two colours differ by at most `tolerance` in every channel. */
bool near (juce::Colour a, juce::Colour b, int tolerance)
{
    return std::abs (a.getRed() - b.getRed()) <= tolerance && std::abs (a.getGreen() - b.getGreen()) <= tolerance
           && std::abs (a.getBlue() - b.getBlue()) <= tolerance;
}

juce::var readSettings()
{
    return juce::JSON::parse (dataFolder.getChildFile ("settings.json"));
}
} // namespace

TEST_F (ShellFixture, OwnTitleBarAndButtonsAndSizeLimits)
{
    openWindow();
    EXPECT_EQ (window->getName(), "Kest Zubit 3.1.1");
    EXPECT_FALSE (window->isUsingNativeTitleBar());
    EXPECT_EQ (window->getTitleBarHeight(), 26);
    EXPECT_TRUE (window->isResizable());
    EXPECT_TRUE (window->isShowing());

    const auto border = window->getBorderThickness();
    const auto* constrainer = window->getConstrainer();
    ASSERT_NE (constrainer, nullptr);
    EXPECT_EQ (constrainer->getMinimumWidth(), border.getLeftAndRight() + 1113);
    EXPECT_EQ (constrainer->getMinimumHeight(), 600);
    EXPECT_EQ (constrainer->getMaximumWidth(), 10000);
    EXPECT_EQ (constrainer->getMaximumHeight(), 10000);

    // 44 x 30 buttons from the outer edge leftwards: close, maximise, minimise.
    auto* close = window->getCloseButton();
    auto* maximise = window->getMaximiseButton();
    auto* minimise = window->getMinimiseButton();
    ASSERT_TRUE (close != nullptr && maximise != nullptr && minimise != nullptr);
    EXPECT_EQ (close->getBounds(), juce::Rectangle<int> (window->getWidth() - 44, 0, 44, 30));
    EXPECT_EQ (maximise->getBounds(), close->getBounds().translated (-44, 0));
    EXPECT_EQ (minimise->getBounds(), close->getBounds().translated (-88, 0));
    EXPECT_EQ (close->getName(), "close");
}

TEST_F (ShellFixture, TheWindowManagerIsToldTheSmallestSize)
{
    // What a window manager reads before a tiling or keyboard resize.
    openWindow();
    OtherXClient windowManager;
    ASSERT_TRUE (windowManager.isOpen());
    const auto id = (unsigned long) (juce::pointer_sized_uint) window->getPeer()->getNativeHandle();
    const juce::Point<int> smallest (window->getBorderThickness().getLeftAndRight() + 1113, 600);

    struct Step
    {
        const char* name;
        std::function<void()> run;
    };
    const Step steps[] = {
        { "as opened", [] {} },
        { "moved by the program", [this] { window->setTopLeftPosition (40, 30); } },
        { "sized by the program", [this] { window->setSize (1400, 800); } },
        { "bounds restored", [this] { window->restoreWindowStateFromString ("100 40 1200 900"); } },
    };
    for (const auto& step : steps)
    {
        step.run();
        // As the program's own requests left them, before the message loop has run: a window
        // manager that reads the hints right after the program placed the window finds the
        // smallest size there too.
        waitForDisplayRequests();
        EXPECT_EQ (windowManager.minimumSizeHint (id).value_or (juce::Point<int>()), smallest) << step.name << ", at once";

        // The framework also writes the hints on a first paint, which a loaded machine makes
        // late; the smallest size follows each such rewrite from the message loop. So the hints
        // are waited for (up to a time only a hang reaches) rather than read after a fixed time.
        std::optional<juce::Point<int>> hint;
        pumpUntil ([&] { hint = windowManager.minimumSizeHint (id); return hint == smallest; }, 10000);
        EXPECT_EQ (hint.value_or (juce::Point<int>()), smallest) << step.name;
    }
}

TEST_F (ShellFixture, TheFrameBesideTheContentIsDimmedWithIt)
{
    openWindow ("{ \"windowPos\": \"100 40 1200 900\" }");
    XScreen screen;
    ASSERT_TRUE (screen.isOpen());
    const auto border = window->getBorderThickness();
    ASSERT_GT (border.getRight(), 0);
    const auto content = main().getScreenBounds();
    const int midY = content.getCentreY(), midX = content.getCentreX();

    // Pixels of the frame (right and bottom strips) and of the content right beside them.
    using Pixels = std::array<juce::Colour, 4>;
    const auto read = [&] {
        return Pixels { screen.pixel ({ content.getRight() + border.getRight() / 2, midY }),
                        screen.pixel ({ content.getRight() - 3, midY }),
                        screen.pixel ({ midX, content.getBottom() + border.getBottom() / 2 }),
                        screen.pixel ({ midX, content.getBottom() - 3 }) };
    };
    // The display shows a change once the window has painted it, which a loaded machine does
    // late: each look waits (up to a time only a hang reaches) for the pixels to show what is
    // expected, and the expectations below then say what they show.
    const auto lookUntil = [&] (const std::function<bool (const Pixels&)>& settled) {
        Pixels seen = read();
        pumpUntil ([&] { seen = read(); return settled (seen); }, 10000);
        return seen;
    };
    // Before any change: the window painted (here, not whenever its own paint comes: on a loaded
    // machine that may be later than the looks below), then the same pixels over a few looks in
    // a row.
    Kest::Platform::repaintWindowNow (*window);
    Pixels previous = read();
    int sameLooks = 0;
    const auto open = lookUntil ([&] (const Pixels& seen) {
        pumpMessages (100);
        sameLooks = seen == previous ? sameLooks + 1 : 0;
        previous = seen;
        return sameLooks >= 4;
    });

    main().showDialog ("Error", "Can not create folder /a/b.", "OK", {});
    ASSERT_TRUE (dialogShown());
    const auto covered = lookUntil ([&] (const Pixels& seen) {
        return near (seen[0], seen[1], 6) && near (seen[2], seen[3], 6) && seen[0] != open[0];
    });
    EXPECT_TRUE (near (covered[0], covered[1], 6)) << "right: " << covered[0].toString() << " beside " << covered[1].toString();
    EXPECT_TRUE (near (covered[2], covered[3], 6)) << "bottom: " << covered[2].toString() << " beside " << covered[3].toString();
    EXPECT_NE (covered[0], open[0]) << "the frame changes with the content";

    dialog().dismiss();
    const auto after = lookUntil ([&] (const Pixels& seen) { return seen[0] == open[0] && seen[2] == open[2]; });
    EXPECT_EQ (after[0], open[0]) << "the frame is as before once the panel is gone";
    EXPECT_EQ (after[2], open[2]);
}

TEST_F (ShellFixture, FirstStartCreatesTheDataFolderAndSettings)
{
    dataFolder.deleteRecursively();
    openWindow ("");
    EXPECT_TRUE (dataFolder.isDirectory());
    EXPECT_TRUE ((bool) readSettings().getProperty ("movedUserContent", false));

    const auto expectedSize = window->getDefaultSize();
    EXPECT_EQ (expectedSize.y, juce::roundToInt (0.9 * displayArea().getHeight()));
    EXPECT_EQ (window->getWidth(), window->getMinimumSize().x);
    EXPECT_EQ (window->getHeight(), expectedSize.y);
    EXPECT_EQ (window->getBounds().getCentre(), displayArea().getCentre());
}

//==============================================================================
namespace
{
struct PositionCase
{
    const char* name;
    juce::String saved;
    bool kept;
};

void PrintTo (const PositionCase& c, std::ostream* os) { *os << c.name; }

class WindowPosition : public ShellFixture,
                       public ::testing::WithParamInterface<PositionCase>
{
};
} // namespace

TEST_P (WindowPosition, KeptOnlyWhenWhollyOnADisplay)
{
    openWindow ("{\"windowPos\": " + GetParam().saved.quoted() + "}");
    if (GetParam().kept)
    {
        EXPECT_EQ (window->getBounds(), juce::Rectangle<int> (200, 100, 1200, 700));
    }
    else
    {
        const auto size = window->getDefaultSize();
        EXPECT_EQ (window->getBounds().getCentre(), displayArea().getCentre());
        EXPECT_EQ (window->getWidth(), size.x);
        EXPECT_EQ (window->getHeight(), size.y);
    }
}

INSTANTIATE_TEST_SUITE_P (
    Positions, WindowPosition,
    ::testing::Values (PositionCase { "Kept", "200 100 1200 700", true },
                       PositionCase { "KeptWithFrame", "200 100 1200 700 frame 0 0 0 0", true },
                       PositionCase { "PartlyOffScreen", "1500 100 1200 700", false },
                       PositionCase { "DisplayGone", "2500 100 1200 700", false },
                       PositionCase { "TallerThanTheDisplay", "200 0 1200 5000", false },
                       PositionCase { "Unreadable", "wide and tall", false },
                       // Edges past what an int holds, and numbers the framework's reading wraps round.
                       PositionCase { "WidthReachesPastTheLargestInt", "1 1 2147483647 10", false },
                       PositionCase { "LeftAndWidthAddUpPastIt", "2000000000 0 2000000000 10", false },
                       PositionCase { "TopAndHeightAddUpPastIt", "100 2000000000 1200 2000000000", false },
                       PositionCase { "SmallestIntFullScreen", "fs -2147483648 0 1200 700", false },
                       PositionCase { "BeyondEveryInt", "200 100 99999999999999999999 700", false },
                       PositionCase { "FrameOfTheSmallestInt", "200 100 1200 700 frame -2147483648 -2147483648 0 0", false },
                       PositionCase { "Empty", "", false }),
    [] (const auto& info) { return std::string (info.param.name); });

TEST_F (ShellFixture, ClosingStoresThePositionAndSaves)
{
    openWindow (R"({"windowPos": "200 100 1200 700", "confirmDestructive": false})");
    window->setBounds (300, 150, 1250, 720);
    const auto expected = window->getWindowStateAsString();
    closeWindow();

    const auto settings = readSettings();
    EXPECT_EQ (settings.getProperty ("windowPos", {}).toString(), expected);
    EXPECT_TRUE (expected.startsWith ("300 150 1250 720"));
    EXPECT_FALSE ((bool) settings.getProperty ("confirmDestructive", true)) << "the rest of the settings is kept";
}

//==============================================================================
TEST_F (ShellFixture, TooltipWindowIsHeldOnlyWhileTheMouseIsUsed)
{
    const juce::ScopedValueSetter<int> quickly (ZubitApplication::MainWindow::tooltipIdleMs, 300);
    openWindow();
    EXPECT_TRUE (pumpUntil ([this] { return ! window->holdsTooltipWindow(); }, 10000)) << "an idle window lets it go";
    EXPECT_EQ (juce::Desktop::getInstance().getNumComponents(), 1) << "no window but the main one is on the desktop";

    Mouse::move (main(), { 500.0f, 400.0f });
    EXPECT_TRUE (window->holdsTooltipWindow());
    EXPECT_EQ (sharedTooltipWindow()->getParentComponent(), nullptr);

    EXPECT_TRUE (pumpUntil ([this] { return ! window->holdsTooltipWindow(); }, 10000));
}

TEST (SharedTooltipWindow, OneWhileAnyHolderKeepsIt)
{
    auto first = sharedTooltipWindow();
    auto second = sharedTooltipWindow();
    EXPECT_EQ (first, second);
    std::weak_ptr<juce::TooltipWindow> gone = first;
    first = second = nullptr;
    EXPECT_TRUE (gone.expired()) << "it lives only as long as a holder";
    EXPECT_NE (sharedTooltipWindow(), nullptr);
}

//==============================================================================
namespace
{
const juce::String accountFolder = "0123456789abcdef0123456789abcdef"; // 32 characters

/** A data folder of its own for the migration. */
class Migration : public ::testing::Test
{
protected:
    juce::File write (const juce::String& relative, const juce::String& text, juce::Time modified = juce::Time::getCurrentTime())
    {
        auto file = data / relative;
        file.getParentDirectory().createDirectory();
        file.replaceWithText (text);
        file.setLastModificationTime (modified);
        return file;
    }

    ScratchFolder data { "kest-migration" };
    const juce::Time earlier = juce::Time::getCurrentTime() - juce::RelativeTime::days (2);
};

struct MigrationCase
{
    const char* name;
    juce::String source;       // below the data folder
    juce::String existing;     // text at the target before (empty: none)
    bool targetNewer;          // the existing target is newer than the source
    juce::String target;       // below the data folder
    juce::String expectedText; // at the target afterwards; empty: no file there
};

void PrintTo (const MigrationCase& c, std::ostream* os) { *os << c.name; }

class MigrationTable : public Migration,
                       public ::testing::WithParamInterface<MigrationCase>
{
};
} // namespace

TEST_P (MigrationTable, FilesMoveUpOneLevel)
{
    const auto& c = GetParam();
    const auto sourceTime = c.targetNewer ? earlier : juce::Time::getCurrentTime();
    const auto targetTime = c.targetNewer ? juce::Time::getCurrentTime() : earlier;
    const auto source = write (c.source, "new");
    source.setLastModificationTime (sourceTime);
    if (c.existing.isNotEmpty())
        write (c.target, c.existing, targetTime);

    migrateUserContent (data.file());

    const auto target = data / c.target;
    if (c.expectedText.isEmpty())
        EXPECT_FALSE (target.exists());
    else
        EXPECT_EQ (target.loadFileAsString(), c.expectedText);
    EXPECT_EQ (source.loadFileAsString(), "new") << "nothing is deleted";
}

INSTANTIATE_TEST_SUITE_P (
    Files, MigrationTable,
    ::testing::Values (
        MigrationCase { "CopiedUp", accountFolder + "/presets/a.fxp", "", false, "presets/a.fxp", "new" },
        MigrationCase { "OlderTargetReplaced", accountFolder + "/presets/a.fxp", "old", false, "presets/a.fxp", "new" },
        MigrationCase { "NewerTargetKept", accountFolder + "/presets/a.fxp", "mine", true, "presets/a.fxp", "mine" },
        MigrationCase { "ShorterFolderNameIgnored", "0123456789abcdef/presets/a.fxp", "", false, "presets/a.fxp", "" },
        MigrationCase { "LongerFolderNameIgnored", accountFolder + "0/presets/a.fxp", "", false, "presets/a.fxp", "" },
        MigrationCase { "FileNamedLikeAFolderIgnored", "x/" + accountFolder, "", false, accountFolder, "" }),
    [] (const auto& info) { return std::string (info.param.name); });

TEST_F (Migration, LinksAreNeitherFollowedNorCopied)
{
    ScratchFolder outside { "kest-migration-outside" };
    (outside / "secret/key.txt").getParentDirectory().createDirectory();
    (outside / "secret/key.txt").replaceWithText ("secret");
    (data / accountFolder).createDirectory();
    std::filesystem::create_directory_symlink ((outside / "secret").getFullPathName().toStdString(),
                                               (data / (accountFolder + "/linked")).getFullPathName().toStdString());
    std::filesystem::create_symlink ((outside / "secret/key.txt").getFullPathName().toStdString(),
                                     (data / (accountFolder + "/key.txt")).getFullPathName().toStdString());
    std::filesystem::create_directory_symlink ((outside / "secret").getFullPathName().toStdString(),
                                               (data / juce::String ("fedcba9876543210fedcba9876543210")).getFullPathName().toStdString());

    EXPECT_FALSE (migrateUserContent (data.file()));
    EXPECT_FALSE ((data / "linked").exists());
    EXPECT_FALSE ((data / "key.txt").exists());
    EXPECT_FALSE ((data / "secret").exists());
}

TEST_F (Migration, NamesThatAreNoValidTextAreCopiedByteForByte)
{
    // Names of an older system's encoding, and bytes from 0x80 up after two that a loose reading
    // takes for "/" (0xc0 0xaf): each file arrives one level up under its very bytes.
    const std::string resume = "R\xe9sum\xe9s", loose = "x\xc0\xaf\x80\xff";
    const std::map<std::string, std::string> files { // below the account folder
        { resume + "/notes.txt", "notes" },
        { resume + "/Sub\xff/deep.fxp", "deep" },
        { loose + ".fxp", "loose" },
        { "presets/" + loose, "in a folder that is text" },
    };
    const auto root = data.file().getFullPathName().toStdString();
    auto expected = files;
    for (const auto& [path, content] : files)
    {
        Kest::Test::writeRawFile (root + "/" + accountFolder.toStdString() + "/" + path, content);
        expected[accountFolder.toStdString() + "/" + path] = content;
    }

    EXPECT_FALSE (migrateUserContent (data.file()));
    EXPECT_EQ (Kest::Test::rawTree (root), expected) << "the sources stay, the copies arrive, nothing else";
}

TEST_F (Migration, ReportsACopiedSettingsFile)
{
    write (accountFolder + "/settings.json", "{}");
    EXPECT_TRUE (migrateUserContent (data.file()));
    EXPECT_FALSE (migrateUserContent (data.file())) << "the copy is now as new as its source";
}

TEST_F (ShellFixture, MigrationRunsOnceAndKeepsACopiedSettingsFile)
{
    const auto old = dataFolder.getChildFile (accountFolder);
    old.getChildFile ("presets").createDirectory();
    old.getChildFile ("presets/a.fxp").replaceWithText ("preset");
    old.getChildFile ("settings.json").replaceWithText (R"({"confirmDestructive": false})");
    dataFolder.getChildFile ("presets").deleteRecursively();

    openWindow ("");
    EXPECT_EQ (dataFolder.getChildFile ("presets/a.fxp").loadFileAsString(), "preset");
    EXPECT_FALSE (window->getSettings().get<bool> ("/confirmDestructive", true)) << "the copied settings were read again";
    EXPECT_TRUE (window->getSettings().get<bool> ("/movedUserContent", false));
    closeWindow();
    EXPECT_TRUE ((bool) readSettings().getProperty ("movedUserContent", false));

    // Later starts copy nothing, even what is new.
    dataFolder.getChildFile ("presets/a.fxp").deleteFile();
    openWindow (juce::JSON::toString (readSettings()));
    EXPECT_FALSE (dataFolder.getChildFile ("presets/a.fxp").exists());
    closeWindow();
    old.deleteRecursively();
    dataFolder.getChildFile ("presets").deleteRecursively();
}

TEST_F (ShellFixture, ServerSettingsOfACopiedSettingsFileApply)
{
    ScopedEnvironment noCaFromTheEnvironment ("KEST_CA_FILE", "");
    const auto savedCa = Kest::getTrustedCaFile();
    const auto old = dataFolder.getChildFile (accountFolder);
    old.createDirectory();
    old.getChildFile ("settings.json").replaceWithText (R"({"caFile": "copied-ca.pem"})");

    openWindow ("");
    EXPECT_EQ (Kest::getTrustedCaFile().getFullPathName(), dataFolder.getChildFile ("copied-ca.pem").getFullPathName());

    closeWindow();
    Kest::setTrustedCaFile (savedCa);
    old.deleteRecursively();
}
