// The sign-in state's own rules, without a server: cookie splitting and storage, the reply's
// member-to-file rule, the user record and the form escaping.
#include <gtest/gtest.h>

#include "modules/Network/ServerLogin.h"
#include "tests/support/ChildTest.h"
#include "tests/support/FileMode.h"
#include "tests/support/FlushWatch.h"
#include "tests/support/ScratchFolder.h"

#include <atomic>
#include <csignal>
#include <sys/stat.h>
#include <thread>

using Kest::ServerLogin;
using Kest::Test::ScratchFolder;

namespace
{
// Opens the internal steps that the reply handlers drive.
struct LoginUnderTest : ServerLogin
{
    using ServerLogin::ServerLogin;
    using ServerLogin::avatarFile;
    using ServerLogin::cookiesFile;
    using ServerLogin::getCookieStore;
    using ServerLogin::handleReply;
    using ServerLogin::loadCredentials;
    using ServerLogin::storeCookies;
};

// Renders a value on one line the way the expected strings are written, with ": " after each key
// and no line breaks, so a store holding one cookie reads {"a": {"value": "1"}}.
juce::String compactJson (const juce::var& value)
{
    return juce::JSON::toString (value, true);
}

// Reads and parses the whole file in one step, so each check sees what is on disk now rather than
// what the login holds in memory.
juce::var parseFile (const juce::File& file)
{
    return juce::JSON::parse (file.loadFileAsString());
}

// A user record with all three names set; the fallback test uses it as the case where nothing
// falls back.
const char* const recordJson = R"({ "username": "kim@example.org", "firstname": "Kim", "fullname": "Kim Tran" })";

// A data folder with or without a user record, and the sign-in state over it.
class SignInState : public ::testing::Test
{
protected:
    ScratchFolder scratch { "kest-signin" };
    // The data folder lies inside the scratch folder and is named after the family; nothing
    // creates it here, so makeLogin (false) starts without it.
    juce::File folder = scratch / "zubit";

    // The record must be on disk before construction: the constructor reads it, which sets the
    // user name and the cookie and avatar paths (in the no-record test all three stay empty).
    std::unique_ptr<LoginUnderTest> makeLogin (bool withRecord)
    {
        if (withRecord)
        {
            folder.createDirectory();
            folder.getChildFile ("credentials_zubit.json").replaceWithText (recordJson);
        }
        // The family name passed here is the one the data files carry: credentials_zubit.json,
        // cookies_zubit.json.
        return std::make_unique<LoginUnderTest> (folder, "zubit", "https://127.0.0.1:9");
    }
};
} // namespace

//==============================================================================
TEST (CookieSplitting, CommasEndACookieOnlyBeforeANameValuePair)
{
    struct Case
    {
        const char* header;
        std::vector<std::string> cookies;
    };
    // A comma ends a cookie only when the text after it, past spaces and tabs, starts with a
    // name=value pair, that is, an '=' comes before the next ';' or ','. So "a=1, flag" and "a=1,
    // x; y=2" stay whole, "a=1, x, y=2" splits only at its second comma, the comma after an
    // expiry's weekday is kept, and a trailing comma stays in the cookie. The first cookie needs
    // no '=' ("flag,b=2"), and the whitespace after a split is dropped.
    const Case cases[] = {
        { "a=1", { "a=1" } },
        { "a=1; Path=/; expires=Wed, 21 Oct 2026 07:28:00 GMT,b=2; Path=/",
          { "a=1; Path=/; expires=Wed, 21 Oct 2026 07:28:00 GMT", "b=2; Path=/" } },
        { "a=1; expires=Wed, 21 Oct 2026 07:28:00 GMT, b=2; expires=Thu, 22 Oct 2026 07:28:00 GMT",
          { "a=1; expires=Wed, 21 Oct 2026 07:28:00 GMT", "b=2; expires=Thu, 22 Oct 2026 07:28:00 GMT" } },
        { "a=1,   \tb=2", { "a=1", "b=2" } },
        { "session=deleted; expires=Thu, 01 Jan 1970 00:00:01 GMT; Max-Age=0,theme=dark",
          { "session=deleted; expires=Thu, 01 Jan 1970 00:00:01 GMT; Max-Age=0", "theme=dark" } },
        { "flag,b=2", { "flag", "b=2" } },
        { "a=1, flag", { "a=1, flag" } },
        { "a=1, x; y=2", { "a=1, x; y=2" } },
        { "a=1, x, y=2", { "a=1, x", "y=2" } },
        { "a=1,", { "a=1," } },
    };
    // Each header is streamed on failure so the failing case is named.
    for (const auto& c : cases)
        EXPECT_EQ (ServerLogin::splitSetCookie (c.header), c.cookies) << c.header;
}

TEST_F (SignInState, CookiesWithAnExpiryAreTheOnlyOnesWrittenToTheFile)
{
    struct Case
    {
        const char* setCookie;
        const char* header; // getCookieHeader afterwards
        const char* file;   // the cookie file afterwards, compact
    };
    // Each storeCookies call replaces the whole store, so each case starts from nothing. A cookie
    // goes to the file only with a lowercase expires attribute: the case spelled Expires is sent
    // but the file stays {}. A name without '=' gets an empty value ("Cookie: flag="), the value
    // starts after the first '=' ("a==x=" gives name a, value "=x="), a later cookie of the same
    // name wins, and the value "deleted" removes the cookie from header and file alike.
    const Case cases[] = {
        { "a=1; Path=/; expires=Wed, 21 Oct 2026 07:28:00 GMT, b=2; Path=/",
          "Cookie: a=1; b=2", R"({"a": {"value": "1"}})" },
        { "a=1; Expires=Wed, 21 Oct 2026 07:28:00 GMT", "Cookie: a=1", "{}" },
        { "flag; expires=Wed, 21 Oct 2026 07:28:00 GMT", "Cookie: flag=", R"({"flag": {"value": ""}})" },
        { "a==x=; expires=Wed, 21 Oct 2026 07:28:00 GMT", "Cookie: a==x=", R"({"a": {"value": "=x="}})" },
        { "a=1; expires=Wed, 21 Oct 2026 07:28:00 GMT, a=2", "Cookie: a=2", "{}" },
        { "a=1; expires=Wed, 21 Oct 2026 07:28:00 GMT, a=deleted, b=2; expires=Wed, 21 Oct 2026 07:28:00 GMT",
          "Cookie: b=2", R"({"b": {"value": "2"}})" },
        { "a~b=1; expires=Wed, 21 Oct 2026 07:28:00 GMT", "Cookie: a~b=1", R"({"a~b": {"value": "1"}})" },
    };

    auto login = makeLogin (true);
    // Only a login with a user record has a cookie file; its name joins "cookies_" with the family
    // name.
    ASSERT_EQ (login->cookiesFile, folder.getChildFile ("cookies_zubit.json"));
    for (const auto& c : cases)
    {
        login->storeCookies (c.setCookie);
        EXPECT_EQ (login->getCookieHeader(), c.header) << c.setCookie;
        EXPECT_EQ (compactJson (parseFile (login->cookiesFile)), c.file) << c.setCookie;
        // The expiry decides only whether a cookie is written; the store in memory keeps just each
        // cookie's value.
        for (const auto& member : login->getCookieStore().getDynamicObject()->getProperties())
            EXPECT_FALSE (member.value.hasProperty ("expires")) << "no expiry stays in memory: " << c.setCookie;
    }
    // Checked after all cases: the rewrites leave the file readable and writable by its owner
    // alone.
    EXPECT_EQ (Kest::Test::fileMode (login->cookiesFile), 0600);
}

TEST_F (SignInState, DeletedCookieLeavesAnEmptyStoreThatStillSignsInSilently)
{
    auto login = makeLogin (true);
    login->storeCookies ("session=abc; expires=Wed, 21 Oct 2026 07:28:00 GMT");
    ASSERT_EQ (login->getCookieHeader(), "Cookie: session=abc");

    // The value "deleted" removes the cookie whatever its expiry, which leaves the store with no
    // members.
    login->storeCookies ("session=deleted; expires=Thu, 01 Jan 1970 00:00:01 GMT");
    EXPECT_EQ (login->getCookieHeader(), "");
    // An empty object and a void store differ: loginWithCookies returns -1 for a void store (see
    // the tests below), while this store stays in use.
    EXPECT_TRUE (login->getCookieStore().isObject()) << "an empty object, not a void store";
    EXPECT_EQ (compactJson (parseFile (login->cookiesFile)), "{}");

    // Reads the record and the cookie file again from disk; the file written as {} must come back
    // as an empty object, not as void.
    login->loadCredentials();
    EXPECT_TRUE (login->getCookieStore().isObject()) << "the empty file reads back as an empty store";
}

TEST_F (SignInState, AnEmptyHeaderLeavesStoreAndFileAlone)
{
    auto login = makeLogin (true);
    login->storeCookies ("session=abc; expires=Wed, 21 Oct 2026 07:28:00 GMT, theme=dark");
    const auto before = login->cookiesFile.loadFileAsString();

    // An empty header does not mean "no cookies now": the store, its header and the file's bytes
    // all stay as they were.
    login->storeCookies ("");
    EXPECT_EQ (login->getCookieHeader(), "Cookie: session=abc; theme=dark");
    EXPECT_EQ (login->cookiesFile.loadFileAsString(), before);

    // Any non-empty header replaces the store, so session and theme, absent from it, are gone.
    login->storeCookies ("other=1");
    EXPECT_EQ (login->getCookieHeader(), "Cookie: other=1") << "cookies the header does not name are dropped";
}

TEST_F (SignInState, CookiesThatWouldBreakTheHeaderOrThePointerAreRefused)
{
    auto login = makeLogin (true);
    // CR or LF anywhere, or a '/' in the name or the value, rejects the cookie; in "a=1\nb"
    // neither a nor b survives.
    const char* const refused[] = {
        "a=1\r\nX-Injected: yes; expires=Wed, 21 Oct 2026 07:28:00 GMT",
        "a=1\nb; expires=Wed, 21 Oct 2026 07:28:00 GMT",
        "a/b=1; expires=Wed, 21 Oct 2026 07:28:00 GMT",
        "a=x/y; expires=Wed, 21 Oct 2026 07:28:00 GMT",
        "a\r=1",
    };
    for (auto* setCookie : refused)
    {
        // Each refused entry is followed by a valid cookie with an expiry, showing that a refused
        // cookie is dropped alone and that nothing refused reached the file.
        login->storeCookies (juce::String (setCookie).toStdString() + ", ok=1; expires=Wed, 21 Oct 2026 07:28:00 GMT");
        EXPECT_EQ (login->getCookieHeader(), "Cookie: ok=1") << juce::String (setCookie).quoted();
        EXPECT_EQ (compactJson (parseFile (login->cookiesFile)), R"({"ok": {"value": "1"}})");
    }
}

TEST_F (SignInState, WithoutAUserRecordCookiesStayInMemory)
{
    auto login = makeLogin (false);
    // Without a record the constructor leaves the user name empty and both file paths default, and
    // the store is void rather than an empty object.
    EXPECT_TRUE (login->username.empty());
    EXPECT_EQ (login->cookiesFile, juce::File());
    EXPECT_EQ (login->avatarFile, juce::File());
    EXPECT_TRUE (login->getCookieStore().isVoid());
    // A void store makes loginWithCookies return -1 without calling its callback.
    EXPECT_EQ (login->loginWithCookies ([] (auto) { ADD_FAILURE() << "nothing is sent"; }), -1);

    // Cookies still reach the store, so the header works, but with no file path nothing is
    // written.
    login->storeCookies ("session=abc; expires=Wed, 21 Oct 2026 07:28:00 GMT");
    EXPECT_EQ (login->getCookieHeader(), "Cookie: session=abc");
    EXPECT_FALSE (folder.getChildFile ("cookies_zubit.json").exists());
    // The data folder, which makeLogin (false) did not create, now exists all the same, with mode
    // 0700.
    EXPECT_EQ (Kest::Test::fileMode (folder), 0700) << "the data folder is created for its owner only";
}

// Child: the sign-in state over the data folder named by KEST_TEST_FOLDER, killed while it
// writes new cookies, once their bytes are written and before they take the cookie file's name.
TEST (CookieStoreChild, DISABLED_KilledWhileTheCookiesAreWritten)
{
    // The folder comes from the environment because the child runs as a separate process started
    // by the parent test; an unset variable gives an empty path.
    const juce::File folder (juce::SystemStats::getEnvironmentVariable ("KEST_TEST_FOLDER", {}));
    Kest::Test::FlushWatch flushes;
    // New cookies are written first to a file whose name starts with this prefix; the watch ends
    // the process at that file's flush, before it is renamed over the cookie file.
    flushes.killBeforeFlushing ("cookies_zubit.json.tmp-");
    LoginUnderTest login (folder, "zubit", "https://127.0.0.1:9");
    login.storeCookies ("session=new; expires=Wed, 21 Oct 2026 07:28:00 GMT");
    // Reached only if the kill never came: the child then exits by failing, and the parent's
    // exit-code check tells the two endings apart.
    FAIL() << "not killed";
}

// The cookie file stays whole until the new one is whole in its place: a start after a kill in
// the middle of a sign-in still has the session, and what the killed writes left goes with the
// next save, which writes the file for the user alone again.
TEST_F (SignInState, AKillWhileCookiesAreWrittenLeavesTheSessionForTheNextStart)
{
    // A folder this process has never written in, as the data folder is for the next start.
    const auto data = scratch / ("zubit-" + juce::Uuid().toString());
    // A fresh folder with a unique name, holding a record and an old cookie file.
    ASSERT_TRUE (data.createDirectory());
    const auto cookies = data.getChildFile ("cookies_zubit.json");
    ASSERT_TRUE (data.getChildFile ("credentials_zubit.json").replaceWithText (recordJson));
    ASSERT_TRUE (cookies.replaceWithText (R"({ "session": { "value": "old" } })"));

    // The child inherits this variable and opens the same folder.
    Kest::Test::ScopedEnvironment env ("KEST_TEST_FOLDER", data.getFullPathName());
    // Two rounds: the second kill happens over whatever the first left behind, and the old file
    // must survive that too.
    for (int round = 0; round < 2; ++round)
    {
        const auto child = Kest::Test::runKilledTestInChild ("CookieStoreChild.DISABLED_KilledWhileTheCookiesAreWritten");
        // The exit code expected of a child ended by SIGKILL, rather than by its FAIL.
        EXPECT_EQ (child.exitCode, 128 + SIGKILL) << child.output;
        ASSERT_TRUE (cookies.existsAsFile()) << "round " << round;
        EXPECT_EQ (compactJson (parseFile (cookies)), R"({"session": {"value": "old"}})") << "round " << round;
    }

    // A new login over the folder, as at the next start, reads the old cookie file.
    LoginUnderTest next (data, "zubit", "https://127.0.0.1:9");
    EXPECT_EQ (next.getCookieHeader(), "Cookie: session=old") << "the next start signs in silently";

    // The file is made readable by others first, so the 0600 below shows that the next save sets
    // the mode itself rather than keeping the file's.
    ASSERT_EQ (::chmod (cookies.getFullPathName().toRawUTF8(), 0644), 0);
    next.storeCookies ("session=newer; expires=Wed, 21 Oct 2026 07:28:00 GMT");
    EXPECT_EQ (compactJson (parseFile (cookies)), R"({"session": {"value": "newer"}})");
    EXPECT_EQ (Kest::Test::fileMode (cookies), 0600);
    // No temporary file of the killed writes is left once a save has run; the search looks only at
    // the folder's direct entries.
    for (const auto& entry : data.findChildFiles (juce::File::findFilesAndDirectories, false, "*"))
        EXPECT_FALSE (entry.getFileName().contains (".tmp-")) << entry.getFileName();
}

//==============================================================================
TEST_F (SignInState, UserRecordFallsBackFromFullNameToFirstNameToUserName)
{
    struct Case
    {
        const char* record;
        const char* username;
        const char* firstname;
        const char* fullname;
        bool hasCookieFile;
    };
    const Case cases[] = {
        { recordJson, "kim@example.org", "Kim", "Kim Tran", true },
        { R"({ "username": "kim" })", "kim", "kim", "kim", true },
        { R"({ "username": "kim", "firstname": "Kim" })", "kim", "Kim", "Kim", true },
        { "// saved by the sign-in\n{ \"username\": /* who */ \"kim\" }", "kim", "kim", "kim", true },
        { "not json", "", "", "", true },
        { "", "", "", "", false },
    };
    for (const auto& c : cases)
    {
        folder.createDirectory();
        folder.getChildFile ("credentials_zubit.json").replaceWithText (c.record);
        folder.getChildFile ("cookies_zubit.json").replaceWithText (R"({ "session": { "value": "abc" } })");
        // A new login for each case, since the record and the cookie file are read on
        // construction; both files are rewritten before it.
        LoginUnderTest login (folder, "zubit", "https://127.0.0.1:9");
        EXPECT_EQ (login.username, c.username) << c.record;
        EXPECT_EQ (login.firstname, c.firstname) << c.record;
        EXPECT_EQ (login.fullname, c.fullname) << c.record;
        EXPECT_EQ (login.getCookieHeader(), c.hasCookieFile ? "Cookie: session=abc" : "") << c.record;
        EXPECT_EQ (login.avatarFile, c.hasCookieFile ? folder.getChildFile ("avatar.png") : juce::File()) << c.record;
    }
}

TEST_F (SignInState, CookieFileEntriesGetTheChecksOfServerCookies)
{
    folder.createDirectory();
    // Entries read from the file get the checks of server cookies plus a shape check: only "ok"
    // survives, while the others hold CR or LF, a '/' or '=' in the name, a "; " in the value, a
    // number or object as value, plain text instead of an object, or no value member.
    folder.getChildFile ("cookies_zubit.json").replaceWithText (R"({
        "ok": { "value": "1" },
        "a\r\nX-Injected: yes": { "value": "1" },
        "b": { "value": "1\r\nX-Injected: yes" },
        "c": { "value": "x; d=2" },
        "e/f": { "value": "1" },
        "g=h": { "value": "1" },
        "i": { "value": 42 },
        "j": { "value": { "nested": 1 } },
        "k": "plain text",
        "l": { "other": "1" }
    })");
    auto login = makeLogin (true);
    EXPECT_EQ (login->getCookieHeader(), "Cookie: ok=1");
    // The store in memory holds only the accepted entry.
    EXPECT_EQ (compactJson (login->getCookieStore()), R"({"ok": {"value": "1"}})");

    folder.getChildFile ("cookies_zubit.json").replaceWithText (R"(["session=abc"])");
    // Re-reads the file just replaced with valid JSON that is an array.
    login->loadCredentials();
    EXPECT_TRUE (login->getCookieStore().isVoid()) << "a file that is no object holds no cookies";
}

TEST_F (SignInState, UnparsableCookieFileGivesAVoidStore)
{
    folder.createDirectory();
    folder.getChildFile ("cookies_zubit.json").replaceWithText ("{ broken");
    auto login = makeLogin (true);
    // A file that does not parse yields a void store, not an empty one.
    EXPECT_TRUE (login->getCookieStore().isVoid());
    // An empty callback is enough: with a void store loginWithCookies returns -1 and never calls
    // it.
    EXPECT_EQ (login->loginWithCookies ({}), -1);
}

//==============================================================================
TEST_F (SignInState, SuccessReplyWritesItsMembersIntoTheDataFolder)
{
    // Starts without a user record, so the names checked below can only come from the reply.
    auto login = makeLogin (false);
    // A success reply must clear an error left by an earlier one.
    login->lastError = "earlier failure";

    const juce::String pngBytes ("\x89PNG\r\n");
    const auto avatar = juce::Base64::toBase64 (pngBytes.toRawUTF8(), (size_t) pngBytes.getNumBytesAsUTF8());
    // Each member name becomes a file name with its last '_' turned into '.':
    // credentials_zubit_json gives credentials_zubit.json, avatar_png gives avatar.png, count_json
    // gives count.json. A _json member is written as JSON text (42 as "42"), a _png member as its
    // base64-decoded bytes; status and message, with no '_', are not written.
    login->handleReply (R"({
        "status": "success",
        "credentials_zubit_json": { "username": "kim@example.org", "firstname": "Kim", "fullname": "Kim Tran" },
        "avatar_png": ")" + avatar + R"(",
        "message": "Welcome back",
        "count_json": 42,
        "list_json": [1, 2.5]
    })");

    EXPECT_TRUE (login->lastError.empty());
    // The record is read again after the members are written, so the reply's record becomes the
    // login's names and sets the avatar path.
    EXPECT_EQ (login->username, "kim@example.org") << "the user record is reloaded";
    EXPECT_EQ (login->fullname, "Kim Tran");
    EXPECT_EQ (login->avatarFile, folder.getChildFile ("avatar.png"));

    juce::MemoryBlock written;
    ASSERT_TRUE (folder.getChildFile ("avatar.png").loadFileAsData (written));
    EXPECT_EQ (written.toString(), pngBytes) << "byte members arrive base64-decoded";
    EXPECT_EQ (folder.getChildFile ("count.json").loadFileAsString(), "42");
    EXPECT_EQ (compactJson (parseFile (folder.getChildFile ("list.json"))), "[1, 2.5]");
    EXPECT_FALSE (folder.getChildFile ("message").exists());
    EXPECT_FALSE (folder.getChildFile ("status").exists());

    // Files written from a reply are readable and writable by their owner alone.
    for (auto* name : { "credentials_zubit.json", "avatar.png", "count.json" })
        EXPECT_EQ (Kest::Test::fileMode (folder.getChildFile (name)), 0600) << name;
}

TEST_F (SignInState, ReplyFilesNeverLeaveTheDataFolder)
{
    auto login = makeLogin (true);
    const auto payload = juce::Base64::toBase64 ("owned", 5);
    // Each name is checked after its '_' becomes '.': "../x.png", "sub/dir.png" and "..\evil.png"
    // hold a separator, "_" gives ".", and "a..b.json" holds "..". "fine-name.v2_png" passes and
    // is written, though refused members come before it.
    login->handleReply (R"({ "status": "success",
        "../x_png": ")" + payload + R"(",
        "sub/dir_png": ")" + payload + R"(",
        "_": ")" + payload + R"(",
        "a..b_json": 1,
        "..\\evil_png": ")" + payload + R"(",
        "fine-name.v2_png": ")" + payload + R"(" })");

    // The first name would have landed beside the data folder, in the scratch folder.
    EXPECT_FALSE (scratch.file().getChildFile ("x.png").exists());
    EXPECT_FALSE (folder.getChildFile ("sub").exists());
    EXPECT_FALSE (folder.getChildFile ("a..b.json").exists());
    EXPECT_EQ (folder.getChildFile ("fine-name.v2.png").loadFileAsString(), "owned") << "the members after a refused one still count";
    // No record member came, so the names loaded at construction stand.
    EXPECT_EQ (login->username, "kim@example.org");

    // A link planted in the data folder is not written through.
    const auto outside = scratch.file().getChildFile ("outside.png");
    outside.replaceWithText ("keep");
    // avatar.png becomes a link to a file outside the data folder; the reply below must leave the
    // link's target as it was.
    ASSERT_TRUE (outside.createSymbolicLink (folder.getChildFile ("avatar.png"), true));
    login->handleReply (R"({ "status": "success", "avatar_png": ")" + payload + R"(" })");
    EXPECT_EQ (outside.loadFileAsString(), "keep");

    struct Case { const char* name; bool plain; };
    // Examples of the name rule: ".json" and names of letters, digits, '.', '-' and '_' pass,
    // while ".", "..", an empty name, a slash of either kind, a doubled dot, a space or a UTF-8 é
    // fail.
    const Case names[] = { { "avatar.png", true }, { "credentials_zubit.json", true }, { ".json", true },
                           { "..", false }, { ".", false }, { "", false }, { "a/b", false }, { "a\\b", false },
                           { "x..png", false }, { "a b.png", false }, { "caf\xc3\xa9.png", false } };
    for (const auto& c : names)
        EXPECT_EQ (ServerLogin::isPlainFileName (juce::String::fromUTF8 (c.name)), c.plain) << c.name;
}

TEST_F (SignInState, ErrorAndUnknownRepliesOnlyTouchLastError)
{
    struct Case
    {
        const char* reply;
        const char* lastError;
    };
    // Whatever the reply, the earlier error is replaced: by the message of an error reply, and by
    // "" for everything else, including an error without a message, an unknown status, text that
    // is not JSON, a JSON array and an empty body. The pending reply's record member is not
    // written.
    const Case cases[] = {
        { R"({ "status": "error", "message": "Invalid e-mail address or password" })", "Invalid e-mail address or password" },
        { R"({ "status": "error" })", "" },
        { R"({ "status": "pending", "credentials_zubit_json": { "username": "eve" } })", "" },
        { "<html>Bad gateway</html>", "" },
        { R"([ "status", "success" ])", "" },
        { "", "" },
    };
    for (const auto& c : cases)
    {
        // A fresh login per case, so each starts with the record loaded and the error set.
        auto login = makeLogin (true);
        login->lastError = "earlier";
        login->handleReply (c.reply);
        EXPECT_EQ (login->lastError, c.lastError) << c.reply;
        EXPECT_EQ (login->username, "kim@example.org") << c.reply;
    }
}

TEST_F (SignInState, StatusOnlySuccessReloadsTheUserRecord)
{
    auto login = makeLogin (true);
    // The record on disk is changed behind the login's back.
    folder.getChildFile ("credentials_zubit.json").replaceWithText (R"({ "username": "changed" })");
    // A success reply with no members still re-reads the record.
    login->handleReply (R"({ "status": "success" })");
    EXPECT_EQ (login->username, "changed");
    EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFiles), 1) << "nothing was written";
}

//==============================================================================
TEST (FormEscaping, KeepsUnreservedBytesAndPercentEncodesTheRest)
{
    struct Case { const char* text; const char* escaped; };
    // Letters, digits and - _ . ~ stay; every other byte becomes '%' and two uppercase hex digits
    // of its UTF-8 encoding, so a space is %20 rather than '+', and é (bytes C3 A9) is %C3%A9.
    const Case cases[] = {
        { "a b&c", "a%20b%26c" },
        { "Az09_-.~", "Az09_-.~" },
        { "p+w=d/?#%", "p%2Bw%3Dd%2F%3F%23%25" },
        { "caf\xc3\xa9", "caf%C3%A9" },
        { "", "" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (ServerLogin::escapeFormValue (juce::String::fromUTF8 (c.text)), c.escaped) << c.text;
}

TEST_F (SignInState, WorkersReadWholeCookieHeadersWhileTheStoreIsReplaced)
{
    // No record, so storeCookies changes only the store in memory and no file write slows the
    // loop.
    auto login = makeLogin (false);
    // Set before the worker starts, so its first read already sees one of the two whole headers.
    login->storeCookies ("a=1, b=2");

    std::atomic<bool> stop { false };
    std::atomic<int> torn { 0 }, reads { 0 };
    std::thread worker ([&]
    {
        while (! stop)
        {
            const auto header = login->getCookieHeader();
            // Any other header means a read saw a store half replaced; the cookies appear in the
            // order the Set-Cookie header gave them, not sorted.
            if (header != "Cookie: a=1; b=2" && header != "Cookie: session=xyz; theme=dark; lang=en")
                ++torn;
            ++reads;
        }
    });

    // At least 5000 replacements, and more until the worker has read 1000 times, so reads overlap
    // writes even when the thread starts late.
    for (int i = 0; i < 5000 || reads < 1000; ++i)
        login->storeCookies (i % 2 == 0 ? "session=xyz, theme=dark, lang=en" : "a=1, b=2");
    stop = true;
    // Joined before the check so the counters are final.
    worker.join();
    EXPECT_EQ (torn.load(), 0);
}
