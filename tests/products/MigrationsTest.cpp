// The catalogue's rename list and the migrations of older content layouts on small folders:
// what moves, what stays, which preset references change, and the flags that make a migration
// run once.
#include "tests/products/MorvaLibraryFixture.h"

#include "modules/platform/FileStatus.h"
#include "products/Migrations.h"
#include "tests/support/RawFiles.h"

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace
{
using json = nlohmann::json;
using Kest::Test::LogWatch;

juce::File operator/ (const juce::File& folder, const juce::String& relative)
{
    return folder.getChildFile (relative);
}

class Migrations : public Kest::Test::MorvaLibraryFixture
{
protected:
    // Sets a file's modification time in milliseconds and asserts that this succeeded. The merge
    // test depends on these times, so a failure shows up here rather than as a wrong copy decision
    // later. A failed ASSERT in this helper returns from the helper only.
    static void setTime (const juce::File& file, juce::int64 ms)
    {
        ASSERT_TRUE (Kest::Platform::setFileModificationTime (file.getFullPathName(), ms));
    }

    // Registers a product record with the given id, family and version, then returns the id. This
    // lets a migration call take it inline, as in mergeContent (addProduct (3, "MORVA", "4.5.5")).
    int addProduct (int id, const char* family, const char* version)
    {
        auto& record = add (id, family);
        record.version = version;
        return id;
    }

    // Reads a migration flag from the in-memory settings; a missing key reads as false.
    bool flag (const juce::String& key) const { return settings.get (key, false); }
    // Reads the flag from the settings file on disk, so a true result shows the flag was saved and
    // not only set in memory.
    bool savedFlag (const juce::String& key) const { return Kest::JsonFile (settings.getFile()).get (key, false); }

    // The family's shared content folder below the scratch folder. The merge and the user-content
    // move read from it.
    juce::File familyShared = scratch / "shared/Kest/morva";
};

// Presets/Old holds files the target lacks (a, sub/b), one whose target differs (c), one identical
// to its target (d) and a .DS_Store. The CSV files hold references to them.
TEST_F (Migrations, RenameMovesFoldersAndFilesAndRewritesPresetReferences)
{
    write (library / "Presets/Old/a.fxp", "A");
    write (library / "Presets/Old/sub/b.fxp", "B");
    write (library / "Presets/Old/c.fxp", "edited C");
    write (library / "Presets/Old/d.fxp", "D");
    write (library / "Presets/Old/.DS_Store", "");
    write (library / "Presets/New/c.fxp", "new C");
    write (library / "Presets/New/d.fxp", "D");
    write (library / "Samples/Flat/s.mvs", "S");
    write (library / "Presets/One.fxp", "one");
    write (library / "Presets/Two.fxp", "two");
    // Only the exact entry "Old/a" may change. "Old/a 2" is a different preset, "Old/c" stays
    // because c itself stays, and "One" lies outside the renamed folder.
    write (user / "likes.csv", "1,\"Old/a\",x\n2,\"Old/a 2\",y\n3,\"Old/c\"\n4,\"One\"\n");
    // This file uses CRLF line endings; the expectation below is "\n", so a rewritten file comes
    // back with LF endings.
    write (user / "bookmarks.csv", "\"Old/sub/b\"\r\n");
    // This file holds no reference and has no trailing newline; it must come back byte for byte.
    write (user / "history.csv", "\"Unrelated\"");

    // Trailing slashes on both sides make this a folder rename; every file below Old is
    // considered.
    manager->applyRename ("$morva$/Presets/Old/", "$morva$/Presets/New/");

    EXPECT_EQ ((library / "Presets/New/a.fxp").loadFileAsString(), "A");
    EXPECT_EQ ((library / "Presets/New/sub/b.fxp").loadFileAsString(), "B");
    EXPECT_EQ ((library / "Presets/New/c.fxp").loadFileAsString(), "new C");
    EXPECT_EQ ((library / "Presets/Old/c.fxp").loadFileAsString(), "edited C") << "a source that differs from its target stays";
    EXPECT_EQ ((library / "Presets/New/d.fxp").loadFileAsString(), "D");
    EXPECT_FALSE ((library / "Presets/Old/d.fxp").exists()) << "a source the same as its target goes";
    EXPECT_FALSE ((library / "Presets/Old/.DS_Store").exists());
    EXPECT_TRUE ((library / "Presets/Old").isDirectory()) << "what stays keeps the source folder";
    // Of the four lines, only the first changes: "Old/a" becomes "New/a".
    EXPECT_EQ ((user / "likes.csv").loadFileAsString(), "1,\"New/a\",x\n2,\"Old/a 2\",y\n3,\"Old/c\"\n4,\"One\"\n");
    EXPECT_EQ ((user / "bookmarks.csv").loadFileAsString(), "\"New/sub/b\"\n");
    EXPECT_EQ ((user / "history.csv").loadFileAsString(), "\"Unrelated\"");

    // Nothing in Samples/Round conflicts, so every file moves and the source folder is removed.
    manager->applyRename ("$morva$/Samples/Flat/", "$morva$/Samples/Round/");
    EXPECT_EQ ((library / "Samples/Round/s.mvs").loadFileAsString(), "S");
    EXPECT_FALSE ((library / "Samples/Flat").exists()) << "an emptied source folder goes";

    // One file onto an existing one: both stay when they differ, no reference changes; the
    // source goes when it holds the same bytes.
    manager->applyRename ("$morva$/Presets/One.fxp", "$morva$/Presets/Two.fxp");
    // With different bytes in One.fxp and Two.fxp, nothing moves and the "One" reference in
    // likes.csv is kept.
    EXPECT_EQ ((library / "Presets/One.fxp").loadFileAsString(), "one");
    EXPECT_EQ ((library / "Presets/Two.fxp").loadFileAsString(), "two");
    EXPECT_TRUE ((user / "likes.csv").loadFileAsString().contains ("4,\"One\""));
    // Gives the source the same bytes as its target, so the second rename counts it as a duplicate
    // and deletes it.
    write (library / "Presets/One.fxp", "two");
    manager->applyRename ("$morva$/Presets/One.fxp", "$morva$/Presets/Two.fxp");
    EXPECT_FALSE ((library / "Presets/One.fxp").exists());
    EXPECT_EQ ((library / "Presets/Two.fxp").loadFileAsString(), "two");

    // A rename onto itself, directly or through a link, never deletes the only copy.
    manager->applyRename ("$morva$/Presets/Two.fxp", "$morva$/Presets/Two.fxp");
    EXPECT_EQ ((library / "Presets/Two.fxp").loadFileAsString(), "two");
    // "Presets Link" points at Presets, so the next source path names the same file as its target.
    // The file must survive.
    ASSERT_TRUE ((library / "Presets").createSymbolicLink (library / "Presets Link", true));
    manager->applyRename ("$morva$/Presets Link/Two.fxp", "$morva$/Presets/Two.fxp");
    EXPECT_EQ ((library / "Presets/Two.fxp").loadFileAsString(), "two");
}

// Covers three kinds of refused entries: a ".." path that climbs out of the library, a folder
// reached through a link to outside, and an unknown placeholder.
TEST_F (Migrations, RenameRefusesPathsThatLeaveTheLibrary)
{
    const auto outside = scratch / "outside";
    write (outside / "keep.fxp", "mine");
    write (library / "Presets/New/keep.fxp", "theirs");
    // The link sits inside the library but resolves to the outside folder. Renaming through it
    // would empty outside, so the entry must be refused.
    ASSERT_TRUE (outside.createSymbolicLink (library / "Presets/Link", true));

    LogWatch log;
    manager->applyRename ("$morva$/../outside/keep.fxp", "$morva$/Presets/keep.fxp");
    manager->applyRename ("$morva$/Presets/Link/", "$morva$/Presets/New/");
    // "$nothing$" is not a known placeholder, so the target cannot be resolved and the source
    // stays.
    manager->applyRename ("$morva$/Presets/New/keep.fxp", "$nothing$/keep.fxp");

    EXPECT_EQ ((outside / "keep.fxp").loadFileAsString(), "mine") << "nothing outside is moved or deleted";
    EXPECT_EQ ((library / "Presets/New/keep.fxp").loadFileAsString(), "theirs");
    // Each refused entry logs one error line that starts with the quoted path. For the link entry,
    // the logged text begins with the whole "source > " pair.
    EXPECT_TRUE (log.containsStart ("Refused path in the rename list: \"$morva$/../outside/keep.fxp\"", Kest::LogLevel::error));
    EXPECT_TRUE (log.containsStart ("Refused path in the rename list: \"$morva$/Presets/Link/ > ", Kest::LogLevel::error));
    EXPECT_TRUE (log.containsStart ("Refused path in the rename list: \"$nothing$/keep.fxp\"", Kest::LogLevel::error));
}

// Builds a one-product catalogue and parses it. The rename list and the FX-preset migration for
// version 5.3.0 should then both run during parsing.
TEST_F (Migrations, CatalogueRunsTheRenameListAndTheMigrationsOfItsFixedProducts)
{
    write (library / "Presets/Legacy/p.fxp", "P");
    write (library / "FX Presets/CH Demo.mfx", "chorus");

    json c;
    c["families"] = { "MV" };
    c["familyNames"] = { { "MV", "MORVA" } };
    c["categories"] = { { "MV", { "main" } } };
    // The only product is MORVA 5.3.0. That version qualifies for the FX-preset migration but not
    // for the trancegate one.
    c["data"]["MV"]["main"] = { { { "PRODUCT_ID", "251439" }, { "FAMILY", "MORVA" }, { "CATEGORY", "main" },
                                  { "DISPLAY_NAME", "Morva" }, { "VERSION", "5.3.0" }, { "LAST_MODIFICATION", "x" } } };
    // Entries split on " > ". The first is valid, the second escapes the library and the third has
    // no separator. The test checks that the valid entry still runs despite the bad ones.
    c["rename-list"] = { "$morva$/Presets/Legacy/ > $morva$/Presets/Classic/", "$morva$/../../etc > $morva$/x", "no separator" };

    LogWatch log;
    // Clearing the families leaves the parsed catalogue as the only source of products.
    manager->families.clear();
    ProductManagerTestAccess::parseCatalogue (*manager, c.dump());

    EXPECT_EQ ((library / "Presets/Classic/p.fxp").loadFileAsString(), "P");
    EXPECT_TRUE (log.containsStart ("Refused path in the rename list: \"$morva$/../../etc\"", Kest::LogLevel::error));
    // "CH Demo.mfx" shows the prefix-to-module mapping: CH gives the chorus folder, and the file
    // is renamed to Demo.mvfxp.
    EXPECT_EQ ((library / "FX Presets/chorus/Demo.mvfxp").loadFileAsString(), "chorus");
    EXPECT_TRUE (flag ("/rename/morva"));
    EXPECT_FALSE (flag ("/rename_tg/morva")) << "5.3.0 is older than the trancegate layout";
}

TEST_F (Migrations, FxPresetsMoveIntoModuleFoldersOnceFromTheirVersion)
{
    // Prefix CH maps to chorus; the expectation below shows that "CH Demo.v2.mfx" ends up as
    // chorus/Demo.mvfxp.
    write (library / "FX Presets/CH Demo.v2.mfx", "1");
    // Here the extension names the module; the preset named Default is renamed 0Default.
    write (library / "FX Presets/Default.chorus", "2");
    // An extension that is itself a module name, "Analog_Phaser A", becomes the folder name as it
    // stands.
    write (library / "FX Presets/Wide.Analog_Phaser A", "3");
    // An unknown prefix (XX) and a non-preset file (notes.txt) are both left in place.
    write (library / "FX Presets/XX Odd.mfx", "4");
    write (library / "FX Presets/notes.txt", "5");
    // An existing target that the migration replaces with the contents of CH Demo.v2.mfx.
    write (library / "FX Presets/chorus/Demo.mvfxp", "older");
    // User presets migrate too, into "User presets/FX Presets". The FL prefix with .insert lands
    // in flanger.
    write (user / "User presets/FL Sweep.insert", "6");
    // The .mtp files are ignored by the FX migration and are handled by renameTrancegatePresets
    // from a later version.
    write (user / "User presets/Gate.mtp", "7");
    write (user / "User presets/Default.mtp", "8");

    const auto early = addProduct (1, "MORVA", "5.2.9");
    const auto current = addProduct (2, "MORVA", "5.3.0");
    const auto brambler = addProduct (3, "BRAMBLER", "9.0.0");

    // Three calls must change nothing: a version that is too old (5.2.9), another family
    // (BRAMBLER) and an id with no record (404). None of them sets the flag.
    manager->renameFxPresets (early);
    manager->renameFxPresets (brambler);
    manager->renameFxPresets (404);
    EXPECT_TRUE ((library / "FX Presets/CH Demo.v2.mfx").existsAsFile());
    EXPECT_FALSE (flag ("/rename/morva"));

    LogWatch log;
    manager->renameFxPresets (current);
    EXPECT_EQ ((library / "FX Presets/chorus/Demo.mvfxp").loadFileAsString(), "1") << "an existing target is replaced";
    EXPECT_EQ ((library / "FX Presets/chorus/0Default.mvfxp").loadFileAsString(), "2");
    EXPECT_EQ ((library / "FX Presets/Analog_Phaser A/Wide.mvfxp").loadFileAsString(), "3");
    EXPECT_TRUE ((library / "FX Presets/XX Odd.mfx").existsAsFile());
    EXPECT_TRUE ((library / "FX Presets/notes.txt").existsAsFile());
    EXPECT_EQ ((user / "User presets/FX Presets/flanger/Sweep.mvfxp").loadFileAsString(), "6");
    EXPECT_TRUE (log.contains ((library / "FX Presets/Default.chorus").getFullPathName() + " >> "
                                   + (library / "FX Presets/chorus/0Default.mvfxp").getFullPathName(),
                               Kest::LogLevel::info));
    // The flag is set in memory and saved to disk; its presence is what stops a second run.
    EXPECT_TRUE (flag ("/rename/morva"));
    EXPECT_TRUE (savedFlag ("/rename/morva"));

    write (library / "FX Presets/CH Again.mfx", "9");
    manager->renameFxPresets (current);
    EXPECT_TRUE ((library / "FX Presets/CH Again.mfx").existsAsFile()) << "a migration runs once";

    // At 5.3.0 the trancegate migration does nothing; at 5.3.7 it runs, with Default again
    // becoming 0Default.
    manager->renameTrancegatePresets (current);
    EXPECT_TRUE ((user / "User presets/Gate.mtp").existsAsFile());
    EXPECT_FALSE (flag ("/rename_tg/morva"));

    manager->renameTrancegatePresets (addProduct (4, "MORVA", "5.3.7"));
    EXPECT_EQ ((user / "User presets/FX Presets/trancegate/Gate.mvfxp").loadFileAsString(), "7");
    EXPECT_EQ ((user / "User presets/FX Presets/trancegate/0Default.mvfxp").loadFileAsString(), "8");
    EXPECT_TRUE (savedFlag ("/rename_tg/morva"));
}

// Copies come from folders named by 32 hex characters into the family folder. A file is copied
// only when it is missing or the target is older, and the sources are kept.
TEST_F (Migrations, MergeCopiesFromHashNamedFoldersOnlyWhatIsMissingOrOlder)
{
    const juce::String hash ("0123456789abcdef0123456789abcdef");
    // juce::Time months count from zero, so month 0 is January. All times below are offsets from
    // this base.
    const auto base = juce::Time (2024, 0, 1, 0, 0).toMilliseconds();
    write (familyShared / hash / "Presets/new.fxp", "copied");
    write (familyShared / hash / "Presets/older.fxp", "replaces");
    write (familyShared / hash / "Presets/newer.fxp", "stays behind");
    write (familyShared / hash.dropLastCharacters (1) / "short.fxp", "skipped");
    write (familyShared / "Presets/older.fxp", "old");
    write (familyShared / "Presets/newer.fxp", "kept");
    // older.fxp: the source is 1000 ms newer than the target, so it replaces it. newer.fxp: both
    // have the same time, so nothing is copied.
    setTime (familyShared / hash / "Presets/older.fxp", base + 1000);
    setTime (familyShared / "Presets/older.fxp", base);
    setTime (familyShared / hash / "Presets/newer.fxp", base);
    setTime (familyShared / "Presets/newer.fxp", base);
    // A hash folder under the user folder is not a merge source. The user's likes.csv must stay
    // "liked".
    write (user / hash / "likes.csv", "liked");

    // MORVA 4.5.4 is below the merge version and BRAMBLER is another family; neither copies
    // anything.
    manager->mergeContent (addProduct (1, "MORVA", "4.5.4"));
    manager->mergeContent (addProduct (2, "BRAMBLER", "2.0.4"));
    EXPECT_FALSE ((familyShared / "Presets/new.fxp").exists());

    LogWatch log;
    manager->mergeContent (addProduct (3, "MORVA", "4.5.5"));
    EXPECT_EQ ((familyShared / "Presets/new.fxp").loadFileAsString(), "copied");
    EXPECT_EQ ((familyShared / "Presets/older.fxp").loadFileAsString(), "replaces");
    EXPECT_EQ ((familyShared / "Presets/newer.fxp").loadFileAsString(), "kept") << "same time: no copy";
    EXPECT_FALSE ((familyShared / "short.fxp").exists());
    EXPECT_EQ ((user / "likes.csv").loadFileAsString(), "liked");
    EXPECT_TRUE ((familyShared / hash / "Presets/new.fxp").existsAsFile()) << "the sources stay";
    EXPECT_TRUE (log.contains ("No need to copy " + (familyShared / hash / "Presets/newer.fxp").getFullPathName() + " to "
                                   + (familyShared / "Presets/newer.fxp").getFullPathName(),
                               Kest::LogLevel::info));
    EXPECT_TRUE (log.contains ("Copy " + (familyShared / hash / "Presets/new.fxp").getFullPathName() + " to "
                                   + (familyShared / "Presets/new.fxp").getFullPathName(),
                               Kest::LogLevel::info));
    // The flag is saved for morva only; BRAMBLER's call set no flag of its own.
    EXPECT_TRUE (savedFlag ("/merge/morva"));
    EXPECT_FALSE (flag ("/merge/brambler"));
}

// Files at the top of the shared folder and directly in "User presets" move to the user folder. A
// non-empty existing target blocks the move, while an empty one is replaced.
TEST_F (Migrations, MorvaUserFilesMoveToTheUserFolderWithoutOverwritingAnything)
{
    write (familyShared / "likes.csv", "new likes");
    // The uppercase extension is still matched: the empty target in the user folder is replaced
    // with this file.
    write (familyShared / "Favorites.CSV", "favourites");
    write (familyShared / "User presets/mine.fxp", "preset");
    // A file in a subfolder of "User presets" stays behind, as does settings.json.
    write (familyShared / "User presets/deep/other.fxp", "deeper");
    write (familyShared / "settings.json", "{}");
    write (user / "likes.csv", "old");
    write (user / "Favorites.CSV", "");

    // Version 4.4.9 is below the threshold, so nothing moves.
    manager->moveMorvaUserContent (addProduct (1, "MORVA", "4.4.9"));
    EXPECT_TRUE ((familyShared / "User presets/mine.fxp").existsAsFile());

    LogWatch log;
    manager->moveMorvaUserContent (addProduct (2, "MORVA", "4.5.0"));

    EXPECT_EQ ((familyShared / "likes.csv").loadFileAsString(), "new likes") << "a non-empty target keeps the source";
    EXPECT_EQ ((user / "likes.csv").loadFileAsString(), "old");
    // The 3 in this message is the size of the existing "old" target.
    EXPECT_TRUE (log.containsStart ("Destination already exists with size 3 and date ", Kest::LogLevel::error));
    EXPECT_EQ ((user / "Favorites.CSV").loadFileAsString(), "favourites") << "an empty target is replaced";
    EXPECT_TRUE (log.contains ("Destination already exists but is 0 bytes, replacing", Kest::LogLevel::info));
    EXPECT_EQ ((user / "User presets/mine.fxp").loadFileAsString(), "preset");
    EXPECT_FALSE ((familyShared / "User presets/mine.fxp").exists());
    EXPECT_TRUE ((familyShared / "User presets/deep/other.fxp").existsAsFile());
    EXPECT_TRUE ((familyShared / "settings.json").existsAsFile());
    EXPECT_TRUE (log.contains ("Installing Morva 4.5.0 or later, moving user content to new folder", Kest::LogLevel::info));
    EXPECT_TRUE (log.contains ("Attempting to move user file: " + (familyShared / "User presets/mine.fxp").getFullPathName() + " to "
                                   + (user / "User presets/mine.fxp").getFullPathName(),
                               Kest::LogLevel::info));
}

// Each case writes raw byte names, runs one migration, and compares the whole scratch tree with a
// snapshot adjusted by the case's expected vanishings and arrivals.
TEST_F (Migrations, NamesThatAreNoValidTextMoveByteForByte)
{
    // Names of an older system's encoding, and bytes from 0x80 up after two that a loose reading
    // takes for "/" (0xc0 0xaf): the files keep exactly these bytes.
    const std::string resume = "R\xe9sum\xe9s", loose = "x\xc0\xaf\x80\xff";
    const std::string hash = "0123456789abcdef0123456789abcdef";
    using Files = std::map<std::string, std::string>; // path below the scratch folder -> content

    // what labels the trace and files are written first. vanish lists paths expected to disappear,
    // and arrive gives paths with their expected new contents.
    struct Case
    {
        const char* what;
        Files files;
        std::function<void()> run;
        std::vector<std::string> vanish;
        Files arrive;
    };
    // The cases share one scratch folder and leave their results behind. Because each expectation
    // is snapshotted just before its own run, earlier leftovers count as unchanged. Product ids 1
    // to 4 differ so that each case adds a new record.
    const Case cases[] = {
        { "the rename list moves a folder",
          { { "lib/Presets/Old/" + resume + "/notes.txt", "notes" }, { "lib/Presets/Old/" + loose + ".fxp", "loose" },
            { "lib/Presets/Old/plain.fxp", "plain" } },
          [&] { manager->applyRename ("$morva$/Presets/Old/", "$morva$/Presets/New/"); },
          { "lib/Presets/Old/" + resume + "/notes.txt", "lib/Presets/Old/" + loose + ".fxp", "lib/Presets/Old/plain.fxp" },
          { { "lib/Presets/New/" + resume + "/notes.txt", "notes" }, { "lib/Presets/New/" + loose + ".fxp", "loose" },
            { "lib/Presets/New/plain.fxp", "plain" } } },
        { "a merge copies from a hash-named folder",
          { { "shared/Kest/morva/" + hash + "/" + resume + "/notes.txt", "merged notes" },
            { "shared/Kest/morva/" + hash + "/" + loose + ".fxp", "merged loose" } },
          [&] { manager->mergeContent (addProduct (1, "MORVA", "4.5.5")); },
          {},
          { { "shared/Kest/morva/" + resume + "/notes.txt", "merged notes" }, { "shared/Kest/morva/" + loose + ".fxp", "merged loose" } } },
        { "FX presets move into their module folders",
          { { "lib/FX Presets/CH D\xe9mo.mfx", "chorus" }, { "lib/FX Presets/W\xff" "de.chorus", "wide" },
            { "lib/FX Presets/" + loose + ".txt", "no preset" } },
          [&] { manager->renameFxPresets (addProduct (2, "MORVA", "5.3.0")); },
          { "lib/FX Presets/CH D\xe9mo.mfx", "lib/FX Presets/W\xff" "de.chorus" },
          { { "lib/FX Presets/chorus/D\xe9mo.mvfxp", "chorus" }, { "lib/FX Presets/chorus/W\xff" "de.mvfxp", "wide" } } },
        { "trancegate presets move into their module folder",
          { { "user/morva/User presets/G\xe2te.mtp", "gate" } },
          [&] { manager->renameTrancegatePresets (addProduct (3, "MORVA", "5.3.7")); },
          { "user/morva/User presets/G\xe2te.mtp" },
          { { "user/morva/User presets/FX Presets/trancegate/G\xe2te.mvfxp", "gate" } } },
        { "the synth's user files move to the user folder",
          { { "shared/Kest/morva/User presets/P\xea" "che.fxp", "peach" }, { "shared/Kest/morva/User presets/" + resume + "/notes.txt", "stays" } },
          [&] { manager->moveMorvaUserContent (addProduct (4, "MORVA", "4.5.0")); },
          { "shared/Kest/morva/User presets/P\xea" "che.fxp" },
          { { "user/morva/User presets/P\xea" "che.fxp", "peach" } } },
    };

    // Case paths are relative to the scratch folder and joined with "/" onto this prefix.
    const auto root = scratch.file().getFullPathName().toStdString() + "/";
    // Gathers every file under lib, user and shared into one map of contents. Keys carry the top
    // folder name so they match the case paths.
    const auto contentTree = [&]
    {
        Files tree;
        for (const auto* folder : { "lib", "user", "shared" })
            for (const auto& [path, content] : Kest::Test::rawTree (root + folder))
                tree[std::string (folder) + "/" + path] = content;
        return tree;
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        for (const auto& [path, content] : c.files)
            Kest::Test::writeRawFile (root + path, content);
        // The snapshot is taken after the case's files are written, so only the migration's own
        // changes can differ.
        auto expected = contentTree();
        for (const auto& path : c.vanish)
            expected.erase (path);
        for (const auto& [path, content] : c.arrive)
            expected[path] = content;

        c.run();

        // The whole tree is compared, so any stray file, lost file or changed name fails the case,
        // not only the listed paths.
        EXPECT_EQ (contentTree(), expected) << "the named files arrive and vanish with their bytes, nothing else changes";
    }
}
} // namespace
