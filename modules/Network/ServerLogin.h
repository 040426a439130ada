#pragma once

#include <juce_core/juce_core.h>

#include "modules/Network/DownloadManager.h"

#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace Kest
{
/** The account state of the running application: the signed-in user's record, the cookie store
    that authenticates every later request, and the requests to the account endpoints (sign in
    with credentials, silent sign-in with stored cookies, sign out, authenticated GET).

    Sign-in replies can deliver files into the data folder: the user record
    "credentials_<clientId>.json" and the account picture "avatar.png". Cookies that carry an
    expiry date are kept in "cookies_<clientId>.json" while a user record exists.

    Everything runs on the message thread except getCookieHeader(), which worker threads call too. */
class ServerLogin : public DownloadManager::Listener
{
public:
    using Callback = std::function<void (DownloadManager::DownloadResult)>;

    ServerLogin (juce::File dataFolder, juce::String clientId, juce::String serverBase);
    ~ServerLogin() override;

    void allDownloadsFinished() override;
    void downloadProgress (juce::URL url, juce::int64 downloaded, juce::int64 total, juce::int64 delta) override;

    /** Starts a sign-in request to serverBase + "/login/" + clientId + "/"; returns its id.
        The body is postData followed by "&username=", "&password=" (both only with a user name)
        and "&avatar=" + the picture's MD5 digest (only when a picture is stored). */
    int loginWithCredentials (juce::String username, juce::String password, juce::String postData, Callback callback);

    /** Silent sign-in with the stored cookies; -1 (nothing sent, no callback) while the store is void. */
    int loginWithCookies (Callback callback);

    /** Signs out: starts the sign-out request with the stored cookies, then forgets the account
        at once: the cookie store is void, the cookie file and the user record file are deleted
        and the names emptied, except `username`, which stays for the sign-in form. The reply
        changes nothing; a failed request is logged. */
    void logout();

    /** Authenticated GET of a full URL; the reply's cookies are stored, its body is the caller's. */
    int serverGet (juce::String url, Callback callback);

    /** "Cookie: " + the stored name=value pairs joined by "; ", or an empty text when none is
        stored. No line end. Safe to call from any thread. */
    juce::String getCookieHeader();

    /** Stops listening to the request queue and deletes every queued and running request
        without calling their reply handlers. */
    void cancelAll();

    /** Optional progress callback for this object's requests: URL, bytes done, bytes in total. */
    std::function<void (juce::URL, juce::int64, juce::int64)> onProgress;

    const juce::File dataFolder;
    const juce::String clientId;
    const juce::String serverBase;

    // The user record; empty while none exists. lastError holds the last failure of a request
    // made here and is empty after a success.
    std::string firstname;
    std::string fullname;
    std::string lastError;
    std::string username;

    /** Splits a Set-Cookie header value (several headers joined with ",") into cookie texts. A
        "," ends a cookie only when a "=" follows it before the next "," or ";", so the comma
        after the weekday of an expiry date stays inside its cookie. */
    static std::vector<std::string> splitSetCookie (const std::string& setCookie);

    /** Escapes text for a form body: UTF-8 bytes other than ASCII letters, digits and "_-.~"
        become "%" + two upper-case hexadecimal digits. */
    static juce::String escapeFormValue (const juce::String& text);

    /** True for a name that a reply may write into the data folder: letters, digits, "_", "-"
        and "." only, without "..", and not "." itself. */
    static bool isPlainFileName (const juce::String& name);

protected:
    /** Reads the user record and, when there is one, the cookie file. */
    void loadCredentials();

    /** The local half of logout. */
    void forgetAccount();

    /** Interprets a sign-in reply: a "success" reply writes its members into the
        data folder and reloads the user record; an "error" reply fills lastError. */
    void handleReply (juce::String replyText);

    /** Replaces the cookie store with the cookies of one Set-Cookie value and writes the ones
        that carry an expiry date to the cookie file. */
    void storeCookies (std::string setCookie);

    /** A copy of the cookie store (void when no cookie is known). */
    juce::var getCookieStore() const;

    juce::File cookiesFile;
    juce::File credentialsFile;
    juce::File avatarFile;

private:
    enum class RequestKind { signIn, signOut, get };

    int startRequest (RequestKind kind, const juce::String& url, const juce::String& postData, Callback callback);
    void handleResult (RequestKind kind, const DownloadManager::DownloadResult& result, const Callback& callback);
    void replaceCookieStore (juce::var newStore);
    static juce::var parseJsonText (const juce::String& text);

    DownloadManager downloadManager;

    // Worker threads read the store through getCookieHeader() while the message thread replaces
    // it. A published store is never changed again: every change builds a new one and swaps it in.
    mutable std::mutex cookieLock;
    juce::var cookies;

    JUCE_DECLARE_NON_COPYABLE (ServerLogin)
};
} // namespace Kest
