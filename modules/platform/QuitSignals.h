#pragma once

#include <functional>
#include <memory>

// The system's requests to end the program, as signals: SIGTERM (log-off, shut-down, `kill`) and
// SIGHUP (the session or terminal went away). Without this they end the process at once, with
// no chance to save anything or to ask while downloads run. The framework itself handles only
// SIGINT (and quits at once on it).
namespace Kest::Platform
{
class QuitSignals
{
public:
    /** From now on SIGTERM and SIGHUP call `onQuitRequest` on the message thread, once per batch
        of signals that arrive before the message loop gets to them. Needs a running message
        manager; null when there is none or the signals cannot be caught. One at a time: null
        while another instance exists. */
    static std::unique_ptr<QuitSignals> install (std::function<void()> onQuitRequest);

    /** True once SIGTERM or SIGHUP arrived while an instance was installed, from the moment
        it arrived: work that holds the message thread for long (a catalogue of thousands of
        families read in one go) asks this between its steps and stops, so that the request,
        posted behind it, is served at once. Any thread. */
    static bool wasDemanded() noexcept;

    /** Puts the former handling of both signals back (normally: the process ends at once). */
    ~QuitSignals();
    QuitSignals (const QuitSignals&) = delete;
    QuitSignals& operator= (const QuitSignals&) = delete;

private:
    QuitSignals() = default;
    struct Saved;
    struct Watcher;
    std::unique_ptr<Saved> saved;
    std::unique_ptr<Watcher> watcher;
};
} // namespace Kest::Platform
