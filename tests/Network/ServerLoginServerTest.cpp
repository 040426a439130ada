// The sign-in state against the stand-in account server: sign-in by credentials and by stored
// cookies, sign-out, authenticated requests, refused reply files, and secrets kept out of the log.
#include <gtest/gtest.h>

#include <juce_events/juce_events.h>

#include "modules/Network/ServerLogin.h"
#include "modules/core/Globals.h"
#include "modules/core/Logging.h"
#include "tests/support/ChildTest.h"
#include "tests/support/FileMode.h"
#include "tests/support/PostedMessages.h"
#include "tests/support/ScopedMemoryFileSystem.h"
#include "tests/support/ScratchFolder.h"
#include "tests/support/StandinServer.h"

#include <cerrno>
#include <cstring>
#include <optional>
#include <unistd.h>

using Kest::DownloadManager;
using Kest::ServerLogin;
using Kest::Test::ScratchFolder;

namespace
{
// The @ in this address reaches the server escaped as %40, both in the form body and in the
// kest_user cookie value that the tests compare against.
const std::string accountName = "kim@example.org";
// This password holds a space, &, +, / and a two-byte UTF-8 letter, so each of them must be
// escaped in the form body; the expected body in the first test shows the escaped form.
const std::string accountPassword = "Pa ss&w+rd/caf\xc3\xa9";
// The length is passed explicitly because the bytes contain embedded zeros, which the pointer-only
// constructor would stop at. The result is the exact content the avatar file must end up with.
const std::string picture ("\x89PNG\r\n\x1a\n\0\0\0\rIHDR picture bytes", 29);

// Counts the finished rounds of the request queue, which is how the tests wait for sign-out.
struct LoginUnderTest : ServerLogin
{
    using ServerLogin::ServerLogin;
    using ServerLogin::getCookieStore;

    // The counter only rises. Sign-out waits compare it with a value read just before logout(),
    // because earlier sign-ins on the same object have already ended rounds of their own.
    void allDownloadsFinished() override { ++finishedRounds; }
    int finishedRounds = 0;
};

// 3000 rounds of at most 10 ms each cap the wait at about 30 seconds. done() is checked once more
// after the loop, so a completion handled in the last dispatch still counts.
bool pumpUntil (const std::function<bool()>& done)
{
    // A safety net against a hanging request, not a speed check.
    for (int i = 0; i < 3000 && ! done(); ++i)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
    return done();
}

// A body that is not JSON parses to a void var, so the isObject() checks that follow fail instead
// of throwing.
juce::var jsonOf (const juce::MemoryBlock& data)
{
    return juce::JSON::parse (data.toString());
}

// The account server is started once per suite from a fixture folder. Each test gets its own empty
// data folder, so sign-in files never carry over between tests.
class SignInWithServer : public Kest::Test::StandinServerSuite
{
protected:
    // The fixture user must be written and saved before startShared(), because the server is given
    // the fixture folder when it starts. The trusted CA is set last because its file comes from
    // the running server.
    static void SetUpTestSuite()
    {
        fixtures = std::make_unique<ScratchFolder> ("kest-signin-fixture");
        Kest::Test::FixtureWriter writer (fixtures->file().getFullPathName().toStdString());
        // This registers the one account the server knows, with its first name, full name,
        // catalogue file and picture. Any other user name or password is refused.
        writer.addUser (accountName, accountPassword, "Kim", "Kim Tran", "catalogue.json", picture);
        writer.save();

        Kest::Test::StandinOptions options;
        options.fixturesDir = writer.dir();
        startShared (options);
        Kest::setTrustedCaFile (juce::File (server().caFile()));
    }

    // This undoes SetUpTestSuite in reverse order, so the CA file is no longer trusted once the
    // server stops, and the fixture folder is removed last.
    static void TearDownTestSuite()
    {
        Kest::setTrustedCaFile ({});
        stopShared();
        fixtures.reset();
    }

    ScratchFolder scratch { "kest-signin-data" };
    // This folder is not created here. The login under test writes into it, except in the
    // full-drive test, which creates it so that a drive can be mounted on it.
    juce::File folder = scratch / "zubit";

    std::unique_ptr<LoginUnderTest> makeLogin()
    {
        // Each call builds a fresh object on the same folder, which is how the tests imitate a
        // later start of the program that reads back the stored record and cookies.
        return std::make_unique<LoginUnderTest> (folder, "zubit", juce::String (server().baseUrl()));
    }

    // Runs one request of the sign-in state and returns what its callback received.
    static DownloadManager::DownloadResult run (const std::function<int (ServerLogin::Callback)>& start)
    {
        // The optional tells "no callback yet" apart from a callback that delivered an empty
        // result.
        std::optional<DownloadManager::DownloadResult> received;
        // The start function returns the request id, where a value above zero means the request
        // was queued. Capturing by reference is fine because this function does not return until
        // the callback has run or the wait has timed out.
        const int id = start ([&] (DownloadManager::DownloadResult result) { received = std::move (result); });
        EXPECT_GT (id, 0);
        EXPECT_TRUE (pumpUntil ([&] { return received.has_value(); })) << "the request never completed";
        // After a timeout this hands back a default result, so the test goes on to fail its own
        // checks instead of throwing from value().
        return received.value_or (DownloadManager::DownloadResult {});
    }

    static DownloadManager::DownloadResult signIn (ServerLogin& login, const std::string& password = accountPassword)
    {
        // The password is decoded from UTF-8, so the two-byte letter arrives as one character and
        // the form body escapes it as %C3%A9. The extra form data stays empty.
        return run ([&] (auto callback)
                    { return login.loginWithCredentials (accountName, juce::String::fromUTF8 (password.c_str()), {}, callback); });
    }

    static void signOut (LoginUnderTest& login)
    {
        const auto before = login.finishedRounds;
        login.logout();
        // The assertion only ends this helper, so callers cannot tell a timed-out sign-out from a
        // finished one except through the recorded failure.
        ASSERT_TRUE (pumpUntil ([&] { return login.finishedRounds > before; })) << "sign-out never completed";
    }

    static nlohmann::json lastRequest (const std::string& path)
    {
        const auto log = server().requests (path);
        // back() picks the most recent request for the path, because a test may send several. A
        // path the server never saw gives a null JSON value.
        return log.empty() ? nlohmann::json() : log.back();
    }

    // If the file is missing, its text is empty and the parse gives a void var.
    juce::var cookieFile() const { return juce::JSON::parse (folder.getChildFile ("cookies_zubit.json").loadFileAsString()); }

    static std::unique_ptr<ScratchFolder> fixtures;
};

// The static member needs this out-of-class definition. It stays null outside a running suite.
std::unique_ptr<ScratchFolder> SignInWithServer::fixtures;
} // namespace

//==============================================================================
TEST_F (SignInWithServer, SignInWritesTheUserRecordAndStoresOnlyExpiringCookies)
{
    auto login = makeLogin();
    const auto result = signIn (*login);

    ASSERT_TRUE (result.ok) << result.lastError;
    EXPECT_TRUE (login->lastError.empty()) << login->lastError;
    EXPECT_EQ (login->username, accountName);
    EXPECT_EQ (login->firstname, "Kim");
    EXPECT_EQ (login->fullname, "Kim Tran");

    const auto request = lastRequest ("/login/zubit/");
    EXPECT_EQ (request["method"], "POST");
    // The body starts with & and, on a first sign-in, contains only the two typed fields.
    EXPECT_EQ (request["body"], "&username=kim%40example.org&password=Pa%20ss%26w%2Brd%2Fcaf%C3%A9")
        << "no account picture is stored yet, so no digest is sent";

    juce::MemoryBlock avatar;
    ASSERT_TRUE (folder.getChildFile ("avatar.png").loadFileAsData (avatar));
    EXPECT_EQ (std::string ((const char*) avatar.getData(), avatar.getSize()), picture);
    // All three sign-in files are expected to be readable and writable by the owner only.
    for (auto* name : { "credentials_zubit.json", "avatar.png", "cookies_zubit.json" })
        EXPECT_EQ (Kest::Test::fileMode (folder.getChildFile (name)), 0600) << name;

    // Three cookies arrive; the one without an expiry date lives in memory only.
    const auto file = cookieFile();
    ASSERT_TRUE (file.isObject());
    // Two properties: kest_session and kest_user are stored, while kest_csrf, which has no expiry,
    // is not.
    EXPECT_EQ (file.getDynamicObject()->getProperties().size(), 2);
    EXPECT_TRUE (file["kest_session"]["value"].toString().isNotEmpty());
    EXPECT_EQ (file["kest_user"]["value"].toString(), "kim%40example.org");
    // The stored entry keeps the value only, so no expiry field is written even for a cookie that
    // has one.
    EXPECT_FALSE (file["kest_session"].hasProperty ("expires"));
    EXPECT_FALSE (file.hasProperty ("kest_csrf"));

    const auto header = login->getCookieHeader();
    // The header lists the stored cookies first, in file order, then the memory-only kest_csrf.
    // startsWith is used because the csrf value is not known to the test.
    EXPECT_TRUE (header.startsWith ("Cookie: kest_session=" + file["kest_session"]["value"].toString() + "; kest_user=kim%40example.org; kest_csrf="))
        << header;

    // The next sign-in reports the stored picture's digest; the server, which knows the
    // picture, then leaves it out of the reply.
    const auto again = signIn (*login);
    ASSERT_TRUE (again.ok);
    const auto body = juce::String (lastRequest ("/login/zubit/")["body"].get<std::string>());
    EXPECT_TRUE (body.startsWith ("&username=kim%40example.org&password=")) << body;
    // The digest is sent as exactly 32 lowercase hexadecimal digits. Both checks read the text
    // after the first &avatar=.
    EXPECT_TRUE (body.fromFirstOccurrenceOf ("&avatar=", false, false).containsOnly ("0123456789abcdef")) << body;
    EXPECT_EQ (body.fromFirstOccurrenceOf ("&avatar=", false, false).length(), 32) << body;
    EXPECT_TRUE (jsonOf (again.data).isObject());
    EXPECT_FALSE (jsonOf (again.data).hasProperty ("avatar_png")) << "the server recognised the digest";
    // The cookie header the server received is the client's header without its "Cookie: " prefix.
    EXPECT_EQ (lastRequest ("/login/zubit/")["headers"]["cookie"], header.fromFirstOccurrenceOf ("Cookie: ", false, false).toStdString());
}

TEST_F (SignInWithServer, FormBodiesCarryOnlyWhatWasTyped)
{
    struct Case
    {
        const char* username;
        const char* password;
        const char* postData;
        const char* method;
        const char* body;
    };
    // An empty password adds no password field. An empty user name turns the request into a GET
    // with no body even though a password was typed. Extra form data comes first, before the typed
    // fields. None of these names is the fixture user, so no cookies are stored between cases.
    const Case cases[] = {
        { "a b&c", "", "", "POST", "&username=a%20b%26c" },
        { "", "typed anyway", "", "GET", "" },
        { "x", "y", "&remember=1", "POST", "&remember=1&username=x&password=y" },
    };
    for (const auto& c : cases)
    {
        auto login = makeLogin();
        const auto result = run ([&] (auto callback) { return login->loginWithCredentials (c.username, c.password, c.postData, callback); });
        EXPECT_TRUE (result.ok) << c.username;
        const auto request = lastRequest ("/login/zubit/");
        EXPECT_EQ (request["method"], c.method) << c.username;
        EXPECT_EQ (request["body"], c.body) << c.username;
        EXPECT_FALSE (request["headers"].contains ("cookie")) << "nothing is stored yet";
    }
}

TEST_F (SignInWithServer, ErrorReplyAndTransferFailureFillLastError)
{
    auto login = makeLogin();
    const auto refused = signIn (*login, "wrong password");
    // A wrong password is a completed transfer, so ok stays true, and the reason comes from the
    // reply body into lastError.
    EXPECT_TRUE (refused.ok) << "the server answers errors with status 200";
    EXPECT_EQ (login->lastError, "Wrong e-mail address or password.");
    EXPECT_TRUE (login->username.empty());
    EXPECT_FALSE (folder.getChildFile ("credentials_zubit.json").exists());
    // The refused sign-in stored no cookies, so there is no header at all.
    EXPECT_EQ (login->getCookieHeader(), "");

    ASSERT_TRUE (signIn (*login).ok);
    ASSERT_TRUE (login->lastError.empty()) << "a success empties it again";
    const auto cookiesBefore = folder.getChildFile ("cookies_zubit.json").loadFileAsString();
    const auto headerBefore = login->getCookieHeader();

    // libcurl silently retries once on a fresh connection when a kept-alive one is dropped.
    server().setFaults ("/login/zubit/", nlohmann::json::array ({ { { "reset", true } } }), true);
    const auto failed = signIn (*login);
    EXPECT_FALSE (failed.ok);
    EXPECT_FALSE (failed.lastError.isEmpty());
    EXPECT_EQ (login->lastError, failed.lastError.toStdString());
    EXPECT_EQ (folder.getChildFile ("cookies_zubit.json").loadFileAsString(), cookiesBefore) << "a failed transfer changes no cookie";
    EXPECT_EQ (login->getCookieHeader(), headerBefore);
    // A failed transfer keeps the signed-in user.
    EXPECT_EQ (login->username, accountName);
}

TEST_F (SignInWithServer, StoredCookiesSignInSilentlyUntilTheSessionEnds)
{
    {
        // The inner block destroys the first object before the second one is built, as a program
        // exit would.
        auto first = makeLogin();
        ASSERT_TRUE (signIn (*first).ok);
    }

    // A later start: the cookie file alone authenticates, and the picture's digest goes along.
    auto login = makeLogin();
    // The constructor alone restores the user name from the stored record, before any request is
    // sent.
    EXPECT_EQ (login->username, accountName);
    const auto session = cookieFile()["kest_session"]["value"].toString();
    const auto result = run ([&] (auto callback) { return login->loginWithCookies (callback); });
    ASSERT_TRUE (result.ok);
    EXPECT_TRUE (login->lastError.empty()) << login->lastError;

    const auto request = lastRequest ("/login/zubit/");
    EXPECT_EQ (request["method"], "POST");
    // Without typed credentials the body starts directly with the picture digest. No user name or
    // password is sent.
    EXPECT_TRUE (juce::String (request["body"].get<std::string>()).startsWith ("&avatar="));
    // Only the two stored cookies are sent. The memory-only csrf cookie was lost with the first
    // object.
    EXPECT_EQ (request["headers"]["cookie"], "kest_session=" + session.toStdString() + "; kest_user=kim%40example.org");

    server().revokeSessions();
    run ([&] (auto callback) { return login->loginWithCookies (callback); });
    // After the server ends all sessions, the silent sign-in reports this message instead of
    // signing in.
    EXPECT_EQ (login->lastError, "Your session has expired. Please sign in again.");
}

// Child, in a mount namespace of its own: the data folder on a small drive that is full, where
// removing a file frees nothing (a second name holds its blocks, as a snapshot does). A silent
// sign-in brings cookies that cannot be saved: the cookie file and the user record stay whole,
// the failures are logged, and the next start signs in silently with what is on the disk.
TEST_F (SignInWithServer, DISABLED_AFullDataDriveKeepsTheSessionForTheNextStart)
{
    // The folder must exist before a file system can be mounted on it.
    ASSERT_TRUE (folder.createDirectory());
    const Kest::Test::ScopedMemoryFileSystem drive (folder, "size=1m");
    ASSERT_TRUE (drive.mounted) << drive.error;
    ASSERT_TRUE (signIn (*makeLogin()).ok);

    const auto cookies = folder.getChildFile ("cookies_zubit.json");
    const auto record = folder.getChildFile ("credentials_zubit.json");
    const auto savedCookies = cookies.loadFileAsString();
    const auto savedRecord = record.loadFileAsString();
    const auto session = cookieFile()["kest_session"]["value"].toString();
    ASSERT_TRUE (session.isNotEmpty());
    // A second hard link keeps the cookie file's blocks in use, so replacing the file frees no
    // space.
    ASSERT_EQ (::link (cookies.getFullPathName().toRawUTF8(), folder.getChildFile ("snapshot").getFullPathName().toRawUTF8()), 0);
    {
        // Writing 64 KiB zeroed blocks until a write or the stream status fails uses up the rest
        // of the drive.
        juce::FileOutputStream filler (folder.getChildFile ("filler"));
        const juce::MemoryBlock block (64 * 1024, true);
        while (filler.write (block.getData(), block.getSize()) && filler.getStatus().wasOk())
            filler.flush();
    }

    // Log entries are counted beforehand, so only failures from the silent sign-in are examined.
    const auto logged = Kest::Logging::getInstance()->getEntries().size();
    {
        auto login = makeLogin();
        const auto result = run ([&] (auto callback) { return login->loginWithCookies (callback); });
        ASSERT_TRUE (result.ok);
        EXPECT_TRUE (login->lastError.empty()) << login->lastError;
    }
    EXPECT_EQ (cookies.loadFileAsString(), savedCookies) << "the cookie file is whole";
    EXPECT_EQ (record.loadFileAsString(), savedRecord) << "the user record is whole";
    for (const auto& entry : folder.findChildFiles (juce::File::findFilesAndDirectories, false, "*"))
        EXPECT_FALSE (entry.getFileName().contains (".tmp-")) << entry.getFileName();

    juce::StringArray failures;
    const auto entries = Kest::Logging::getInstance()->getEntries();
    for (int i = logged; i < entries.size(); ++i)
        if (entries[i].level == Kest::LogLevel::error)
            failures.add (entries[i].text);
    // The expected texts are built from strerror, because the wording for ENOSPC depends on the
    // platform.
    const auto full = juce::String (std::strerror (ENOSPC));
    EXPECT_TRUE (failures.contains ("Failed to save cookies: " + full)) << failures.joinIntoString ("\n");
    EXPECT_TRUE (failures.contains ("Error overwriting file: credentials_zubit.json: " + full)) << failures.joinIntoString ("\n");
    EXPECT_FALSE (failures.joinIntoString ("\n").contains (session)) << "no secret in the log";

    // The next start.
    auto next = makeLogin();
    EXPECT_EQ (next->username, accountName);
    const auto again = run ([&] (auto callback) { return next->loginWithCookies (callback); });
    EXPECT_TRUE (again.ok);
    EXPECT_TRUE (next->lastError.empty()) << next->lastError;
    EXPECT_EQ (lastRequest ("/login/zubit/")["headers"]["cookie"], "kest_session=" + session.toStdString() + "; kest_user=kim%40example.org");
}

TEST (SignInOnAFullDrive, KeepsTheSessionForTheNextStart)
{
    // The DISABLED_ prefix keeps gtest from running that test in this process. It runs only here,
    // in a child with a mount namespace of its own.
    const auto result = Kest::Test::runTestInOwnMountNamespace ("SignInWithServer.DISABLED_AFullDataDriveKeepsTheSessionForTheNextStart");
    EXPECT_TRUE (result.passed()) << result.output;
}

// Signing out forgets the account at once, whatever the server answers: the request still
// carries the session so that the server can end it, and a server that cannot be reached is
// only logged.
TEST_F (SignInWithServer, SignOutForgetsTheAccountWhetherOrNotTheServerAnswers)
{
    for (const bool serverDown : { false, true })
    {
        SCOPED_TRACE (serverDown ? "server down" : "server up");
        // The reset at the start of each round clears what the previous round left on the shared
        // server.
        server().reset();
        auto login = makeLogin();
        ASSERT_TRUE (signIn (*login).ok);
        const auto session = cookieFile()["kest_session"]["value"].toString();
        const auto logged = Kest::Logging::getInstance()->getEntries().size();
        // The server goes offline only after the sign-in, so the only request that fails is the
        // sign-out.
        server().setOffline (serverDown);
        // Copies kept aside of sign-in files that once could not be read hold the session too.
        for (const auto* name : { "cookies_zubit.json.bad", "credentials_zubit.json.bad" })
            ASSERT_TRUE (folder.getChildFile (name).replaceWithText ("{\"kest_session\": \"" + session + "\",, }"));

        login->logout();
        // This is checked right after logout() returns, before any message is pumped, so the store
        // is empty before the reply arrives.
        EXPECT_TRUE (login->getCookieStore().isVoid()) << "forgotten before any reply";
        for (const auto* name : { "cookies_zubit.json", "credentials_zubit.json", "cookies_zubit.json.bad", "credentials_zubit.json.bad" })
            EXPECT_FALSE (folder.getChildFile (name).exists()) << name;
        EXPECT_EQ (login->username, accountName) << "kept for the sign-in form";
        EXPECT_EQ (login->firstname, "");

        const auto before = login->finishedRounds;
        ASSERT_TRUE (pumpUntil ([&] { return login->finishedRounds > before; })) << "sign-out never completed";
        // Only the first cookie is compared, which is the session, as listed first in the header.
        EXPECT_EQ (juce::String (lastRequest ("/logout/")["headers"]["cookie"].get<std::string>()).upToFirstOccurrenceOf (";", false, false),
                   "kest_session=" + session);
        EXPECT_TRUE (login->getCookieStore().isVoid()) << "the reply brings nothing back";
        // With no cookies left, the silent sign-in is not even queued, and it returns -1.
        EXPECT_EQ (login->loginWithCookies ([] (auto) {}), -1) << "no silent sign-in is tried";

        bool failureLogged = false;
        const auto entries = Kest::Logging::getInstance()->getEntries();
        for (int i = logged; i < entries.size(); ++i)
            failureLogged = failureLogged || (entries[i].text.startsWith ("Sign-out request failed") && entries[i].level == Kest::LogLevel::error);
        // A failure is logged only when the server is down, and a reachable server produces no
        // such entry.
        EXPECT_EQ (failureLogged, serverDown);

        // The next start knows nobody.
        EXPECT_EQ (makeLogin()->username, "");
        // This brings the server back for the next round and for later tests.
        server().setOffline (false);
    }
}

TEST_F (SignInWithServer, AuthenticatedRequestsCarryAndRefreshTheCookies)
{
    auto login = makeLogin();
    const auto catalogueUrl = juce::String (server().url ("/products/owned/"));

    const auto anonymous = run ([&] (auto callback) { return login->serverGet (catalogueUrl, callback); });
    EXPECT_FALSE (anonymous.ok);
    // Before sign-in the request carries no session, and the server's 401 makes the result fail
    // and fills lastError.
    EXPECT_EQ (anonymous.httpCode, 401);
    EXPECT_EQ (login->lastError, anonymous.lastError.toStdString());

    ASSERT_TRUE (signIn (*login).ok);
    juce::Array<juce::int64> progress;
    login->onProgress = [&] (juce::URL url, juce::int64 done, juce::int64 total)
    {
        EXPECT_EQ (url.toString (false), catalogueUrl);
        progress.addArray ({ done, total });
    };
    const auto owned = run ([&] (auto callback) { return login->serverGet (catalogueUrl, callback); });
    EXPECT_TRUE (owned.ok);
    EXPECT_EQ (owned.httpCode, 200);
    EXPECT_TRUE (jsonOf (owned.data).isObject()) << "the body is handed over untouched";
    const auto size = (juce::int64) owned.data.getSize();
    // One report with done equal to total, both the body size: for a 512-byte body, the array
    // holds 512 and 512.
    EXPECT_EQ (progress, juce::Array<juce::int64> ({ size, size })) << "the completed request is reported to the owner";
    login->onProgress = nullptr;

    // A reply that sets a cookie replaces the store: cookies it does not name are dropped.
    server().setFaults ("/products/owned/", nlohmann::json::array ({ { { "headers", { { "set-cookie", nlohmann::json::array ({
        "kest_session=renewed; expires=Mon, 01 Feb 2027 10:00:00 GMT; path=/", "kest_hint=1; path=/" }) } } } } }));
    ASSERT_TRUE (run ([&] (auto callback) { return login->serverGet (catalogueUrl, callback); }).ok);
    EXPECT_EQ (login->getCookieHeader(), "Cookie: kest_session=renewed; kest_hint=1");
    // Of the two new cookies, only kest_session has an expiry, so the file holds it alone, as a
    // value without its date.
    EXPECT_EQ (juce::JSON::toString (cookieFile(), true), R"({"kest_session": {"value": "renewed"}})");
}

TEST_F (SignInWithServer, ReplyFilesOutsideTheDataFolderAreRefused)
{
    const auto entriesBefore = Kest::Logging::getInstance()->getEntries().size();
    // Keys ending in _png or _txt become files in the data folder. "../x_png" would land in the
    // parent and "sub/y_png" in a subfolder. The credentials key becomes the user record, which
    // sets the user name to "kim".
    const std::string reply = R"({"status":"success","../x_png":"b3duZWQ=","sub/y_png":"b3duZWQ=",)"
                              R"("credentials_zubit_json":{"username":"kim"},"note_txt":"b3duZWQ="})";
    server().setFaults ("/login/zubit/", nlohmann::json::array ({ { { "body", reply } } }));

    auto login = makeLogin();
    ASSERT_TRUE (signIn (*login).ok);
    EXPECT_FALSE (scratch.file().getChildFile ("x.png").exists());
    EXPECT_FALSE (folder.getChildFile ("sub").exists());
    EXPECT_EQ (folder.getChildFile ("note.txt").loadFileAsString(), "owned");
    EXPECT_EQ (login->username, "kim");

    int refusals = 0;
    const auto entries = Kest::Logging::getInstance()->getEntries();
    for (int i = entriesBefore; i < entries.size(); ++i)
        if (entries[i].level == Kest::LogLevel::error && entries[i].text.contains ("x.png"))
            ++refusals;
    // Exactly one error line names x.png, so the escape attempt is refused and logged once.
    EXPECT_EQ (refusals, 1);
}

TEST_F (SignInWithServer, CancelAllDropsTheCallbackOfARunningSignIn)
{
    // The 300 ms delay keeps the request running while cancelAll() is called.
    server().setFaults ("/login/zubit/", nlohmann::json::array ({ { { "delayMs", 300 } } }));
    auto login = makeLogin();
    bool called = false;
    EXPECT_GT (login->loginWithCredentials (accountName, accountPassword, {}, [&] (auto) { called = true; }), 0);
    // Waiting until the server has logged the request makes sure the cancel hits a request in
    // flight, not one still in the queue.
    ASSERT_TRUE (pumpUntil ([&] { return ! server().requests ("/login/zubit/").empty(); }));
    login->cancelAll();

    // The request's thread has ended; what it posted has run once a later message has.
    ASSERT_TRUE (Kest::Test::runPostedMessages());
    EXPECT_FALSE (called);
    EXPECT_TRUE (login->username.empty()) << "the reply was never handled";
    // No round ended either, so the finished-queue notification was dropped as well.
    EXPECT_EQ (login->finishedRounds, 0) << "the queue is no longer listened to";
}

TEST_F (SignInWithServer, PasswordAndCookieValuesNeverReachTheLog)
{
    auto* logger = Kest::Logging::getInstance();
    // Logging goes to files in the scratch folder, so the written text can be searched afterwards.
    logger->setLogFolder (scratch / "log");

    auto login = makeLogin();
    ASSERT_TRUE (signIn (*login).ok);
    const auto file = cookieFile();
    const auto header = login->getCookieHeader();
    // The secrets are the raw password, its form-escaped form, the stored session value, and the
    // csrf value, which is everything after kest_csrf= in the header.
    juce::StringArray secrets { juce::String::fromUTF8 (accountPassword.c_str()),
                                ServerLogin::escapeFormValue (juce::String::fromUTF8 (accountPassword.c_str())),
                                file["kest_session"]["value"].toString(),
                                header.fromLastOccurrenceOf ("kest_csrf=", false, false) };

    // Failures log their requests: a refused password, a broken transfer, a refused cookie.
    signIn (*login, "not " + accountPassword);
    // libcurl silently retries once on a fresh connection when a kept-alive one is dropped.
    server().setFaults ("/login/zubit/", nlohmann::json::array ({ { { "reset", true } } }), true);
    signIn (*login);
    server().clearFaults();
    // "x/y" is a cookie value the client refuses, so its value is a secret the log must not
    // repeat. It is added to the list after the requests.
    server().setFaults ("/products/owned/", nlohmann::json::array ({ { { "headers", { { "set-cookie", "bad=x/y; expires=Mon, 01 Feb 2027 10:00:00 GMT" } } } } }));
    run ([&] (auto callback) { return login->serverGet (juce::String (server().url ("/products/owned/")), callback); });
    signOut (*login);

    juce::String logText;
    for (const auto& f : (scratch / "log").findChildFiles (juce::File::findFiles, false))
        logText << f.loadFileAsString();
    const auto report = logger->getSupportInfo();
    // This resets the log folder so that later tests do not write into this scratch folder.
    logger->setLogFolder ({});

    ASSERT_TRUE (logText.contains ("Failed to download: ")) << "the failures were logged";
    secrets.add ("x/y");
    for (const auto& secret : secrets)
    {
        // This guards against an empty or very short value, which could turn up in the log by
        // chance and make the check meaningless.
        ASSERT_GE (secret.length(), 3);
        EXPECT_FALSE (logText.contains (secret)) << secret;
        EXPECT_FALSE (report.contains (secret)) << secret;
    }
}
