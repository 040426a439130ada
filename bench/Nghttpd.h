#pragma once

// nghttpd serving a folder over HTTPS on loopback, for the benchmarks that measure our client
// rather than the server: the stand-in is a Node program and is slower than the client.
#include <juce_core/juce_core.h>

namespace Kest::Bench
{
struct Nghttpd
{
    /** Starts serving `folder` with the given certificate and key, or with a throw-away
        self-signed pair written into `folder` when none is given. False when nghttpd is not
        installed or did not come up. */
    bool start (const juce::File& folder, const juce::File& certificate = {}, const juce::File& privateKey = {})
    {
        const auto nghttpd = juce::File ("/usr/sbin/nghttpd");
        if (! nghttpd.existsAsFile())
            return false;

        cert = certificate;
        key = privateKey;
        if (cert == juce::File() || key == juce::File())
        {
            key = folder.getChildFile ("nghttpd.key");
            cert = folder.getChildFile ("nghttpd.pem");
            juce::ChildProcess openssl;
            if (! openssl.start (juce::StringArray { "openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout",
                                                     key.getFullPathName(), "-out", cert.getFullPathName(), "-days", "1", "-subj",
                                                     "/CN=localhost", "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1" },
                                 0)
                || ! openssl.waitForProcessToFinish (30000) || openssl.getExitCode() != 0)
                return false;
        }

        juce::StreamingSocket probe;
        if (! probe.createListener (0, "127.0.0.1"))
            return false;
        port = probe.getBoundPort();
        probe.close();

        if (! process.start (juce::StringArray { nghttpd.getFullPathName(), "-a", "127.0.0.1", "-d", folder.getFullPathName(),
                                                 juce::String (port), key.getFullPathName(), cert.getFullPathName() },
                             0))
            return false;
        for (int i = 0; i < 100; ++i)
        {
            juce::StreamingSocket s;
            if (s.connect ("127.0.0.1", port, 100))
                return true;
            juce::Thread::sleep (50);
        }
        return false;
    }

    ~Nghttpd()
    {
        if (process.isRunning())
            process.kill();
    }

    juce::String baseUrl() const { return "https://127.0.0.1:" + juce::String (port); }

    juce::ChildProcess process;
    juce::File key, cert;
    int port = 0;
};
} // namespace Kest::Bench
