#include "modules/Network/ServerLogin.h"
#include "modules/platform/TextInput.h"

#include "modules/core/Checksums.h"
#include "modules/core/JsonFile.h"
#include "modules/core/Logging.h"
#include "modules/platform/AtomicFile.h"
#include "modules/platform/BoundedRead.h"
#include "modules/platform/Folders.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace Kest
{
namespace
{
// The sign-in record and the cookie store hold a few short texts; the picture is a small image.
constexpr size_t maxSignInFileSize = 4 * 1024 * 1024;
constexpr size_t maxAvatarFileSize = 16 * 1024 * 1024;

bool isBlank (char c)
{
    return c == ' ' || c == '\t';
}

std::string trimmed (const std::string& text)
{
    size_t start = 0, end = text.size();
    while (start < end && isBlank (text[start]))
        ++start;
    while (end > start && isBlank (text[end - 1]))
        --end;
    return text.substr (start, end - start);
}

std::vector<std::string> splitAtSemicolons (const std::string& text)
{
    std::vector<std::string> pieces;
    size_t start = 0;
    for (;;)
    {
        const auto end = text.find (';', start);
        pieces.push_back (trimmed (text.substr (start, end == std::string::npos ? std::string::npos : end - start)));
        if (end == std::string::npos)
            return pieces;
        start = end + 1;
    }
}

// A cookie travels in a header line and is stored under a JSON pointer: line breaks, ";" and
// "/" would change either.
bool isSafeCookieText (const std::string& text)
{
    return text.find_first_of ("\r\n;/") == std::string::npos;
}

juce::String fromStd (const std::string& text)
{
    return Platform::textFromUtf8 (text.data(), text.size());
}

/** The cookies of a cookie file that pass the checks a cookie from the server passes: an object
    of objects whose "value" is a text, name and value free of line breaks, ";" and "/", and a
    name without "=" (the server's own names never hold one). Anything else in the file is
    dropped with a warning. Not an object at all: a void store. */
/** A sign-in file that was read but holds no JSON object is written over at the next sign-in:
    what it held is kept aside first. */
void keepAsideWhenUnusable (const juce::File& file, const Platform::BoundedRead& read, const juce::var& parsed)
{
    if (parsed.getDynamicObject() != nullptr)
        return;
    juce::var again;
    const auto result = Platform::parseJson (stripJsonComments (read.text()), again);
    Platform::keepUnusableFileAside (file, read.bytes, result.failed() ? result.getErrorMessage() : juce::String ("not a JSON object"));
}

juce::var checkedCookieStore (const juce::var& parsed)
{
    auto* object = parsed.getDynamicObject();
    if (object == nullptr)
        return {};

    juce::var store (new juce::DynamicObject());
    bool refused = false;
    for (const auto& member : object->getProperties())
    {
        const auto name = member.name.toString().toStdString();
        const auto& value = member.value.getProperty ("value", {});
        if (member.value.getDynamicObject() == nullptr || ! value.isString() || name.find ('=') != std::string::npos
            || ! isSafeCookieText (name) || ! isSafeCookieText (value.toString().toStdString()))
        {
            refused = true;
            continue;
        }
        juce::var cookie (new juce::DynamicObject());
        cookie.getDynamicObject()->setProperty ("value", value);
        store.getDynamicObject()->setProperty (member.name, cookie);
    }
    if (refused)
        // Neither names nor values go into the log: a value is a secret.
        Logging::logMessage ("Refused cookies of the cookie file that are not plain name and value texts", LogLevel::warn);
    return store;
}

// The cookie name as one JSON pointer token.
juce::String pointerToken (const juce::String& name)
{
    return name.replace ("~", "~0");
}

// Credentials, cookies and whatever the account server delivers are for the user alone: each file
// is replaced whole by a new one of mode 0600, whatever mode the old one had, and the old one stays
// until the new one is complete in its place, so neither a full disk nor a crash half-way loses
// the session. A link in the data folder is replaced, never written through. On failure errno
// tells why.
bool writePrivateFile (const juce::File& file, const void* data, size_t size)
{
    return Platform::replaceEntryAtomically (file, data, size, 0600);
}

bool writePrivateFile (const juce::File& file, const juce::String& text)
{
    return writePrivateFile (file, text.toRawUTF8(), text.getNumBytesAsUTF8());
}

juce::String lastSystemError()
{
    return juce::String::fromUTF8 (std::strerror (errno));
}

juce::String setCookieValue (const juce::StringPairArray& headers)
{
    // StringPairArray compares names without regard to case.
    return headers.getValue ("set-cookie", {});
}
} // namespace

ServerLogin::ServerLogin (juce::File folder, juce::String id, juce::String base)
    : dataFolder (std::move (folder)),
      clientId (std::move (id)),
      serverBase (std::move (base)),
      downloadManager (3000, 1000)
{
    downloadManager.setConcurrentDownloadLimit (10);
    downloadManager.addListener (this);

    // The folder holds the user's credentials and cookies: only the user may enter it.
    Platform::createPrivateFolder (dataFolder, 0700);

    credentialsFile = dataFolder.getChildFile ("credentials_" + clientId + ".json");
    loadCredentials();
}

ServerLogin::~ServerLogin()
{
    replaceCookieStore ({});
}

void ServerLogin::allDownloadsFinished()
{
}

void ServerLogin::downloadProgress (juce::URL url, juce::int64 downloaded, juce::int64 total, juce::int64)
{
    if (onProgress)
        onProgress (std::move (url), downloaded, total);
}

//==============================================================================
juce::var ServerLogin::parseJsonText (const juce::String& text)
{
    juce::var parsed;
    if (Platform::parseJson (stripJsonComments (text), parsed).failed())
        return {};
    return parsed;
}

void ServerLogin::loadCredentials()
{
    username.clear();
    cookiesFile = juce::File();
    avatarFile = juce::File();

    const auto recordRead = Platform::readBoundedFile (credentialsFile, maxSignInFileSize);
    const auto recordText = recordRead.text();
    if (recordText.isNotEmpty())
    {
        const auto record = parseJsonText (recordText);
        keepAsideWhenUnusable (credentialsFile, recordRead, record);
        username = record.getProperty ("username", juce::String()).toString().toStdString();
        firstname = record.getProperty ("firstname", juce::String (username)).toString().toStdString();
        fullname = record.getProperty ("fullname", juce::String (firstname)).toString().toStdString();
        cookiesFile = dataFolder.getChildFile ("cookies_" + clientId + ".json");
        avatarFile = dataFolder.getChildFile ("avatar.png");
    }

    replaceCookieStore ({});
    const auto cookieRead = Platform::readBoundedFile (cookiesFile, maxSignInFileSize);
    if (const auto cookieText = cookieRead.text(); cookieText.isNotEmpty())
    {
        const auto cookies = parseJsonText (cookieText);
        keepAsideWhenUnusable (cookiesFile, cookieRead, cookies);
        replaceCookieStore (checkedCookieStore (cookies));
    }
}

//==============================================================================
juce::String ServerLogin::escapeFormValue (const juce::String& text)
{
    static const char hexDigits[] = "0123456789ABCDEF";
    juce::String escaped;
    for (auto* p = text.toRawUTF8(); *p != 0; ++p)
    {
        const auto byte = (unsigned char) *p;
        const bool plain = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9')
                           || byte == '_' || byte == '-' || byte == '.' || byte == '~';
        if (plain)
        {
            escaped << (char) byte;
        }
        else
        {
            escaped << '%' << hexDigits[byte >> 4] << hexDigits[byte & 15];
        }
    }
    return escaped;
}

int ServerLogin::loginWithCredentials (juce::String name, juce::String password, juce::String postData, Callback callback)
{
    lastError.clear();

    if (name.isNotEmpty())
    {
        postData << "&username=" << escapeFormValue (name);
        if (password.isNotEmpty())
            postData << "&password=" << escapeFormValue (password);
    }

    if (avatarFile != juce::File())
    {
        const auto picture = Platform::readBoundedFile (avatarFile, maxAvatarFileSize);
        if (picture.wasRead() && picture.bytes.getSize() > 0)
            postData << "&avatar=" << md5ToHexString (md5Digest (picture.bytes));
    }

    return startRequest (RequestKind::signIn, serverBase + "/login/" + clientId + "/", postData, std::move (callback));
}

int ServerLogin::loginWithCookies (Callback callback)
{
    if (getCookieStore().isVoid())
        return -1;
    return loginWithCredentials ({}, {}, {}, std::move (callback));
}

void ServerLogin::logout()
{
    // The request carries the session's cookies so that the server ends the session; the
    // account is forgotten here at once, whatever the server answers and also when it cannot
    // be reached.
    startRequest (RequestKind::signOut, serverBase + "/logout/", {}, {});
    forgetAccount();
}

void ServerLogin::forgetAccount()
{
    replaceCookieStore ({});
    // The copies kept aside of files that could not be read may hold the session too.
    for (const auto& file : { dataFolder.getChildFile ("cookies_" + clientId + ".json"), credentialsFile })
        for (const auto& entry : { file, file.getSiblingFile (file.getFileName() + ".bad") })
            if (::unlink (entry.getFullPathName().toRawUTF8()) != 0 && errno != ENOENT)
                Logging::logMessage ("Failed to delete " + entry.getFileName() + " on sign-out", LogLevel::error);
    firstname.clear();
    fullname.clear();
    cookiesFile = juce::File();
    avatarFile = juce::File();
}

int ServerLogin::serverGet (juce::String url, Callback callback)
{
    return startRequest (RequestKind::get, url, {}, std::move (callback));
}

void ServerLogin::cancelAll()
{
    downloadManager.removeListener (this);
    downloadManager.cancelAllDownloads();
}

int ServerLogin::startRequest (RequestKind kind, const juce::String& url, const juce::String& postData, Callback callback)
{
    const auto cookieHeader = getCookieHeader();
    return downloadManager.startAsyncDownload (
        url, postData,
        [this, kind, callback = std::move (callback)] (DownloadManager::DownloadResult result)
        { handleResult (kind, result, callback); },
        {}, cookieHeader);
}

void ServerLogin::handleResult (RequestKind kind, const DownloadManager::DownloadResult& result, const Callback& callback)
{
    if (kind == RequestKind::signOut)
    {
        // Signed out already (logout): the reply changes nothing here, a failure is only logged.
        if (! result.ok)
            Logging::logMessage ("Sign-out request failed: " + result.lastError, LogLevel::error);
        return;
    }

    if (! result.ok)
    {
        lastError = result.lastError.toStdString();
    }
    else
    {
        const auto setCookie = setCookieValue (result.responseHeaders).toStdString();
        switch (kind)
        {
            case RequestKind::signIn:
                handleReply (Platform::textFromUtf8 (result.data));
                storeCookies (setCookie);
                break;
            case RequestKind::get:
                storeCookies (setCookie);
                break;
            case RequestKind::signOut:
                break;
        }
    }

    if (callback)
        callback (result);
}

//==============================================================================
bool ServerLogin::isPlainFileName (const juce::String& name)
{
    if (name.isEmpty() || name == "." || name.contains (".."))
        return false;
    return name.containsOnly ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-.");
}

void ServerLogin::handleReply (juce::String replyText)
{
    lastError.clear();
    if (replyText.isEmpty())
        return;

    const auto reply = parseJsonText (replyText);
    const auto status = reply.getProperty ("status", {}).toString();

    if (status == "success")
    {
        auto* object = reply.getDynamicObject();
        object->removeProperty ("status");

        for (const auto& member : object->getProperties())
        {
            const auto name = member.name.toString();
            if (! name.containsChar ('_'))
                continue;

            const auto extension = name.fromLastOccurrenceOf ("_", false, false);
            const auto fileName = name.replace ("_" + extension, "." + extension);
            if (! isPlainFileName (fileName))
            {
                Logging::logMessage ("Refused to write a reply file outside the data folder: " + fileName.quoted(), LogLevel::error);
                continue;
            }

            const auto target = dataFolder.getChildFile (fileName);
            bool written = false;
            if (extension == "json")
            {
                written = writePrivateFile (target, juce::JSON::toString (member.value, false, 15));
            }
            else
            {
                const auto bytes = base64Decode (member.value.toString().toStdString());
                written = writePrivateFile (target, bytes.data(), bytes.size());
            }

            if (! written)
                Logging::logMessage ("Error overwriting file: " + fileName + ": " + lastSystemError(), LogLevel::error);
            else if (! target.existsAsFile())
                Logging::logMessage (fileName + " written but it does not exist.", LogLevel::error);
        }

        loadCredentials();
    }
    else if (status == "error")
    {
        lastError = reply.getProperty ("message", juce::String()).toString().toStdString();
    }
}

//==============================================================================
std::vector<std::string> ServerLogin::splitSetCookie (const std::string& setCookie)
{
    std::vector<std::string> texts;
    size_t start = 0;

    for (size_t i = 0; i < setCookie.size(); ++i)
    {
        if (setCookie[i] != ',')
            continue;

        size_t next = i + 1;
        while (next < setCookie.size() && isBlank (setCookie[next]))
            ++next;

        // The comma separates two cookies only when the text after it starts with name=value.
        const auto stop = setCookie.find_first_of ("=,;", next);
        if (stop == std::string::npos || setCookie[stop] != '=')
            continue;

        texts.push_back (setCookie.substr (start, i - start));
        start = next;
        i = next - 1;
    }

    texts.push_back (setCookie.substr (start));
    return texts;
}

void ServerLogin::storeCookies (std::string setCookie)
{
    if (setCookie.empty())
        return;

    juce::var store (new juce::DynamicObject());
    auto* storeObject = store.getDynamicObject();

    for (const auto& cookieText : splitSetCookie (setCookie))
    {
        const auto pieces = splitAtSemicolons (cookieText);
        const auto& pair = pieces.front();
        const auto equals = pair.find ('=');
        const auto name = pair.substr (0, equals);
        const auto value = equals == std::string::npos ? std::string() : pair.substr (equals + 1);

        if (! isSafeCookieText (name) || ! isSafeCookieText (value))
        {
            // Neither the name nor the value goes into the log: the value is a secret.
            Logging::logMessage ("Refused a cookie with a line break, \";\" or \"/\" in its name or value", LogLevel::warn);
            continue;
        }

        const auto cookieName = fromStd (name);
        if (value == "deleted")
        {
            storeObject->removeProperty (cookieName);
            continue;
        }

        const auto pointer = "/" + pointerToken (cookieName);
        setValueAtPointer (store, pointer + "/value", fromStd (value));

        // Only the latest entry of a cookie decides whether it is kept on disk.
        if (auto* cookie = getValueAtPointer (store, pointer, {}).getDynamicObject())
            cookie->removeProperty ("expires");

        for (size_t i = 1; i < pieces.size(); ++i)
        {
            const auto attributeEquals = pieces[i].find ('=');
            if (pieces[i].substr (0, attributeEquals) == "expires")
                setValueAtPointer (store, pointer + "/expires",
                                   attributeEquals == std::string::npos ? juce::String() : fromStd (pieces[i].substr (attributeEquals + 1)));
        }
    }

    try
    {
        juce::var fileObject (new juce::DynamicObject());
        for (const auto& member : storeObject->getProperties())
        {
            if (auto* cookie = member.value.getDynamicObject(); cookie != nullptr && cookie->hasProperty ("expires"))
            {
                cookie->removeProperty ("expires");
                fileObject.getDynamicObject()->setProperty (member.name, member.value);
            }
        }

        replaceCookieStore (store);

        if (cookiesFile != juce::File() && ! writePrivateFile (cookiesFile, juce::JSON::toString (fileObject, false, 15)))
            Logging::logMessage ("Failed to save cookies: " + lastSystemError(), LogLevel::error);
    }
    catch (...)
    {
        replaceCookieStore (store);
        Logging::logMessage ("Failed to save cookies", LogLevel::error);
    }
}

//==============================================================================
void ServerLogin::replaceCookieStore (juce::var newStore)
{
    std::lock_guard<std::mutex> lock (cookieLock);
    std::swap (cookies, newStore);
}

juce::var ServerLogin::getCookieStore() const
{
    std::lock_guard<std::mutex> lock (cookieLock);
    return cookies;
}

juce::String ServerLogin::getCookieHeader()
{
    std::lock_guard<std::mutex> lock (cookieLock);

    auto* store = cookies.getDynamicObject();
    if (store == nullptr || store->getProperties().isEmpty())
        return {};

    juce::StringArray pairs;
    for (const auto& member : store->getProperties())
        pairs.add (member.name.toString() + "=" + member.value.getProperty ("value", juce::String()).toString());
    return "Cookie: " + pairs.joinIntoString ("; ");
}
} // namespace Kest
