#pragma once

// A server for the targets that reach the program's request completions: the program's own
// requests go the way they go to the real server (libcurl, TLS with the certificate verified,
// the reply's header and body read by the request classes) and come back through the program's
// own completions, with the input as the reply.
//
// It lives in the target's process, on the loopback, and it is also the proxy every transfer of
// the target goes through (see Kest::Fuzz::prepare): every tunnel leads to the server itself, so
// nothing leaves the process. An address of the server's own is answered as the input says; every
// other address an input names is answered by the server under a certificate for that name, made
// by the targets' own authority, with a refusal (403), which the program gives up on at once.
// A refusal by the proxy instead would be a failed connection, which the program tries again and
// again: an input naming many such addresses would spend its time on retries.
#include "fuzz/FuzzSupport.h"

#include "modules/core/Globals.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace Kest::Fuzz
{
/** A reply as the server sends it: the status line, the header lines given (each ended by CR LF),
    the body's length and the end of the connection, then the body. */
inline std::string makeReply (int status, const std::string& headerLines, const std::string& body)
{
    return "HTTP/1.1 " + std::to_string (status) + " Reply\r\n" + headerLines + "Content-Length: " + std::to_string (body.size())
           + "\r\nConnection: close\r\n\r\n" + body;
}

/** The input as a reply with status 200: when it holds a blank line (CR LF CR LF), the lines before
    it are header lines and the rest is the body; otherwise it is all body. Header lines that would
    change how the reply is framed (its length, its transfer coding, the connection) are left out. */
inline std::string replyFromInput (const std::string& input)
{
    const auto blank = input.find ("\r\n\r\n");
    if (blank == std::string::npos)
        return makeReply (200, {}, input);

    std::string headers;
    size_t start = 0;
    while (start < blank)
    {
        auto end = input.find ("\r\n", start);
        if (end == std::string::npos || end > blank)
            end = blank;
        const auto line = input.substr (start, end - start);
        start = end + 2;
        const auto name = juce::String (line.substr (0, line.find (':'))).trim();
        if (line.find (':') == std::string::npos || line.find_first_of ("\r\n") != std::string::npos
            || name.equalsIgnoreCase ("content-length") || name.equalsIgnoreCase ("transfer-encoding")
            || name.equalsIgnoreCase ("connection"))
            continue;
        headers += line + "\r\n";
    }
    return makeReply (200, headers, input.substr (blank + 4));
}

/** The folder with the server's certificate ("server.pem", "server-key.pem") and the authority
    that signed it ("ca.pem"): $KEST_FUZZ_CERTS (scripts/fuzz makes them once), or made in the
    scratch folder. */
inline juce::File certificateFolder()
{
    if (const auto* given = std::getenv ("KEST_FUZZ_CERTS"); given != nullptr && *given != 0)
        return juce::File (given);
    const auto folder = dataFolder.getSiblingFile ("certs");
    juce::ChildProcess maker;
    if (! maker.start (juce::StringArray { "sh", KEST_SOURCE_DIR "/tools/standin-server/make-certs.sh", folder.getFullPathName() })
        || ! maker.waitForProcessToFinish (60000) || maker.getExitCode() != 0)
        __builtin_trap();
    return folder;
}

class ReplyServer
{
public:
    /** What the server answers a request with (see makeReply): the method and the target of the
        request line, and the request's body. Called on the server's thread. */
    using Answer = std::function<std::string (const std::string& method, const std::string& target, const std::string& body)>;

    /** Starts the server, trusts its authority, makes it the program's server (`serverBase`) and
        the proxy of every transfer. */
    ReplyServer()
    {
        const auto certificates = certificateFolder();
        context = SSL_CTX_new (TLS_server_method());
        if (context == nullptr
            || SSL_CTX_use_certificate_chain_file (context, certificates.getChildFile ("server.pem").getFullPathName().toRawUTF8()) != 1
            || SSL_CTX_use_PrivateKey_file (context, certificates.getChildFile ("server-key.pem").getFullPathName().toRawUTF8(),
                                            SSL_FILETYPE_PEM) != 1)
            __builtin_trap();

        if (auto* file = std::fopen (certificates.getChildFile ("ca.pem").getFullPathName().toRawUTF8(), "r"))
        {
            authority = PEM_read_X509 (file, nullptr, nullptr, nullptr);
            std::fclose (file);
        }
        if (auto* file = std::fopen (certificates.getChildFile ("ca-key.pem").getFullPathName().toRawUTF8(), "r"))
        {
            authorityKey = PEM_read_PrivateKey (file, nullptr, nullptr, nullptr);
            std::fclose (file);
        }
        hostKey = EVP_EC_gen ("P-256");
        if (authority == nullptr || authorityKey == nullptr || hostKey == nullptr)
            __builtin_trap();

        listener = ::socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
        socklen_t length = sizeof (address);
        if (listener < 0 || ::bind (listener, reinterpret_cast<sockaddr*> (&address), sizeof (address)) != 0
            || ::listen (listener, 64) != 0 || ::getsockname (listener, reinterpret_cast<sockaddr*> (&address), &length) != 0
            || ::pipe2 (stop, O_CLOEXEC) != 0)
            __builtin_trap();
        port = ntohs (address.sin_port);

        Kest::setTrustedCaFile (certificates.getChildFile ("ca.pem"));
        serverBase = "https://127.0.0.1:" + juce::String (port);
        const auto proxy = "http://127.0.0.1:" + std::to_string (port);
        for (const auto* name : { "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY" })
            ::setenv (name, proxy.c_str(), 1);
        thread = std::thread ([this] { serve(); });

        // The server's thread ends before the process takes down what it uses: libFuzzer ends
        // a run with exit(), whose handlers (OpenSSL's own among them, registered before this
        // one, so run after it) would otherwise free it under a connection still being served.
        static ReplyServer* running = nullptr;
        running = this;
        std::atexit ([] { running->stopServing(); });
    }

    ~ReplyServer()
    {
        stopServing();
        ::close (listener);
        ::close (stop[0]);
        ::close (stop[1]);
        SSL_CTX_free (context);
        hostCertificates.clear();
        EVP_PKEY_free (hostKey);
        EVP_PKEY_free (authorityKey);
        X509_free (authority);
    }

    void answerWith (Answer newAnswer)
    {
        const std::lock_guard<std::mutex> hold (lock);
        answer = std::move (newAnswer);
    }

private:
    /** Ends the server's thread, and at once the connection it serves. */
    void stopServing()
    {
        if (! thread.joinable())
            return;
        {
            const std::lock_guard<std::mutex> hold (servingLock);
            stopping = true;
            (void) ::write (stop[1], "x", 1);
            if (serving >= 0)
                ::shutdown (serving, SHUT_RDWR);
        }
        thread.join();
    }

    void serve()
    {
        for (;;)
        {
            pollfd watched[2] = { { listener, POLLIN, 0 }, { stop[0], POLLIN, 0 } };
            if (::poll (watched, 2, -1) < 0)
                continue;
            if (watched[1].revents != 0)
                break;
            const int connection = ::accept4 (listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection < 0)
                continue;
            // A client that stops talking does not hold the server.
            timeval limit { 5, 0 };
            ::setsockopt (connection, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof (limit));
            ::setsockopt (connection, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof (limit));
            {
                const std::lock_guard<std::mutex> hold (servingLock);
                if (stopping)
                {
                    ::close (connection);
                    break;
                }
                serving = connection;
            }
            handle (connection);
            {
                const std::lock_guard<std::mutex> hold (servingLock);
                serving = -1;
            }
            ::close (connection);
        }
        // The thread's error queue goes with it.
        OPENSSL_thread_stop();
    }

    /** Reads up to the end of a request's head (and, with `withBody`, its body) through `read`. */
    template <typename Read>
    static bool readRequest (Read&& read, std::string& head, std::string& body, bool withBody)
    {
        std::string text;
        char buffer[16384];
        size_t end;
        while ((end = text.find ("\r\n\r\n")) == std::string::npos)
        {
            const int got = read (buffer, (int) sizeof (buffer));
            if (got <= 0 || text.size() > (1u << 20))
                return false;
            text.append (buffer, (size_t) got);
        }
        head = text.substr (0, end);
        body = text.substr (end + 4);
        if (! withBody)
            return true;
        size_t expected = 0;
        const auto lower = juce::String (head).toLowerCase().toStdString();
        if (const auto at = lower.find ("\r\ncontent-length:"); at != std::string::npos)
            expected = (size_t) std::strtoull (lower.c_str() + at + 17, nullptr, 10);
        while (body.size() < expected && body.size() < (16u << 20))
        {
            const int got = read (buffer, (int) sizeof (buffer));
            if (got <= 0)
                return false;
            body.append (buffer, (size_t) got);
        }
        return true;
    }

    static bool writeAll (SSL* ssl, const std::string& bytes)
    {
        size_t done = 0;
        while (done < bytes.size())
        {
            const int wrote = SSL_write (ssl, bytes.data() + done, (int) std::min<size_t> (bytes.size() - done, 1 << 20));
            if (wrote <= 0)
                return false;
            done += (size_t) wrote;
        }
        return true;
    }

    using Certificate = std::unique_ptr<X509, decltype (&X509_free)>;

    /** A certificate for `host` (a name or an address, as a CONNECT names it) signed by the
        authority the program trusts in the targets; null when `host` is none that a certificate
        can name. Kept per host, a bounded number of them. */
    X509* certificateFor (const std::string& host)
    {
        if (const auto found = hostCertificates.find (host); found != hostCertificates.end())
            return found->second.get();
        if (hostCertificates.size() >= 256)
            hostCertificates.clear();

        Certificate made (X509_new(), &X509_free);
        GENERAL_NAMES* names = sk_GENERAL_NAME_new_null();
        GENERAL_NAME* name = GENERAL_NAME_new();
        unsigned char address[16];
        const auto bare = host.size() > 2 && host.front() == '[' && host.back() == ']' ? host.substr (1, host.size() - 2) : host;
        bool named = false;
        if (::inet_pton (AF_INET, bare.c_str(), address) == 1 || ::inet_pton (AF_INET6, bare.c_str(), address) == 1)
        {
            auto* octets = ASN1_OCTET_STRING_new();
            named = ASN1_OCTET_STRING_set (octets, address, bare.find (':') == std::string::npos ? 4 : 16) == 1;
            GENERAL_NAME_set0_value (name, GEN_IPADD, octets);
        }
        else
        {
            auto* text = ASN1_IA5STRING_new();
            named = ! bare.empty() && ASN1_STRING_set (text, bare.data(), (int) bare.size()) == 1;
            GENERAL_NAME_set0_value (name, GEN_DNS, text);
        }
        sk_GENERAL_NAME_push (names, name);
        static long serial = 1;
        const bool ok = named && made != nullptr && X509_set_version (made.get(), 2) == 1
                        && ASN1_INTEGER_set (X509_get_serialNumber (made.get()), ++serial) == 1
                        && X509_gmtime_adj (X509_getm_notBefore (made.get()), -86400) != nullptr
                        && X509_gmtime_adj (X509_getm_notAfter (made.get()), 86400) != nullptr
                        && X509_set_issuer_name (made.get(), X509_get_subject_name (authority)) == 1
                        && X509_set_pubkey (made.get(), hostKey) == 1
                        && X509_add1_ext_i2d (made.get(), NID_subject_alt_name, names, 0, X509V3_ADD_DEFAULT) == 1
                        && X509_sign (made.get(), authorityKey, EVP_sha256()) > 0;
        GENERAL_NAMES_free (names);
        if (! ok)
            return nullptr;
        return hostCertificates.emplace (host, std::move (made)).first->second.get();
    }

    void handle (int connection)
    {
        // As the proxy: every tunnel leads to this server.
        std::string head, rest;
        const auto readPlain = [connection] (char* into, int size) { return (int) ::recv (connection, into, (size_t) size, 0); };
        if (! readRequest (readPlain, head, rest, false))
            return;
        const auto connectLine = head.substr (0, head.find ("\r\n"));
        const std::string connect = "CONNECT ";
        const auto authorityEnd = connectLine.find (' ', connect.size());
        const auto hostAndPort = connectLine.compare (0, connect.size(), connect) == 0 && authorityEnd != std::string::npos
                                     ? connectLine.substr (connect.size(), authorityEnd - connect.size())
                                     : std::string();
        const bool own = hostAndPort == "127.0.0.1:" + std::to_string (port);
        X509* certificate = nullptr;
        if (! own && ! hostAndPort.empty())
            certificate = certificateFor (hostAndPort.substr (0, hostAndPort.rfind (':')));
        if ((! own && certificate == nullptr) || ! rest.empty())
        {
            const std::string refusal = "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
            (void) ::send (connection, refusal.data(), refusal.size(), MSG_NOSIGNAL);
            return;
        }
        const std::string established = "HTTP/1.1 200 Connection established\r\n\r\n";
        if (::send (connection, established.data(), established.size(), MSG_NOSIGNAL) != (ssize_t) established.size())
            return;

        SSL* ssl = SSL_new (context);
        if (certificate != nullptr)
        {
            SSL_use_certificate (ssl, certificate);
            SSL_use_PrivateKey (ssl, hostKey);
        }
        SSL_set_fd (ssl, connection);
        std::string body;
        const auto readSecure = [ssl] (char* into, int size) { return SSL_read (ssl, into, size); };
        if (SSL_accept (ssl) == 1 && readRequest (readSecure, head, body, true))
        {
            const auto line = head.substr (0, head.find ("\r\n"));
            const auto method = line.substr (0, line.find (' '));
            auto target = line.substr (std::min (line.size(), method.size() + 1));
            target = target.substr (0, target.find (' '));
            Answer current;
            if (own)
            {
                const std::lock_guard<std::mutex> hold (lock);
                current = answer;
            }
            const auto reply = ! own ? makeReply (403, {}, {}) : current ? current (method, target, body) : makeReply (404, {}, {});
            if (writeAll (ssl, reply))
                SSL_shutdown (ssl);
        }
        SSL_free (ssl);
        ERR_clear_error();
    }

    SSL_CTX* context = nullptr;
    X509* authority = nullptr;
    EVP_PKEY* authorityKey = nullptr;
    EVP_PKEY* hostKey = nullptr;
    std::map<std::string, Certificate> hostCertificates; // the server's thread only
    int listener = -1;
    int stop[2] = { -1, -1 };
    int port = 0;
    std::mutex servingLock;
    int serving = -1;      // the connection being served
    bool stopping = false; // both under servingLock
    std::mutex lock;
    Answer answer;
    std::thread thread;
};
} // namespace Kest::Fuzz
