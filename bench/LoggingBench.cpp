// Log lines per second from 8 threads at once: our logger (list, log file flushed to disk per
// line, debugger output) beside the framework's own file logger (which reopens its file per line
// but never flushes it to disk) and a bare floor that only appends each line to a file and
// flushes it to disk under one lock.
#include "bench/Bench.h"

#include "modules/core/Logging.h"
#include "tests/support/ScratchFolder.h"

#include <fcntl.h>
#include <mutex>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
constexpr int threadCount = 8;
constexpr int linesPerThread = 600;

/** Seconds for 8 threads to log linesPerThread lines each through `logLine`. */
double timeThreads (const std::function<void (int thread, int line)>& logLine)
{
    return Kest::Bench::seconds ([&] {
        std::vector<std::thread> threads;
        for (int t = 0; t < threadCount; ++t)
            threads.emplace_back ([t, &logLine] {
                for (int n = 0; n < linesPerThread; ++n)
                    logLine (t, n);
            });
        for (auto& thread : threads)
            thread.join();
    });
}

juce::String lineText (int thread, int line)
{
    return "Download job " + juce::String (thread) + " wrote file " + juce::String (line) + " of the product";
}

/** Sends standard error (the debugger output here) to /dev/null for its scope. */
class QuietStandardError
{
public:
    QuietStandardError() : saved (::dup (2))
    {
        const int null = ::open ("/dev/null", O_WRONLY);
        ::dup2 (null, 2);
        ::close (null);
    }
    ~QuietStandardError()
    {
        ::dup2 (saved, 2);
        ::close (saved);
    }

private:
    int saved;
};
} // namespace

KEST_BENCH (logging_8_threads)
{
    const double lines = threadCount * linesPerThread;
    Kest::Test::ScratchFolder scratch ("kest-bench-log");

    double ours = 0, framework = 0, floor = 0;
    {
        QuietStandardError quiet;

        Kest::Logging::deleteInstance();
        Kest::Logging::getInstance()->setLogFolder (scratch / "ours");
        ours = timeThreads ([] (int t, int n) { Kest::Logging::logMessage (lineText (t, n), Kest::LogLevel::info); });
        Kest::Logging::deleteInstance();

        juce::FileLogger fileLogger (scratch / "framework.txt", "", 0);
        framework = timeThreads ([&fileLogger] (int t, int n) { fileLogger.logMessage (lineText (t, n)); });

        std::mutex lock;
        const int fd = ::open ((scratch / "floor.txt").getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        floor = timeThreads ([&] (int t, int n) {
            const auto line = lineText (t, n) + "\r\n";
            std::lock_guard<std::mutex> guard (lock);
            (void) ::write (fd, line.toRawUTF8(), line.getNumBytesAsUTF8());
            ::fsync (fd);
        });
        ::close (fd);
    }

    Kest::Bench::report ("logging_8_threads", "ours (list + file flushed per line + stderr)", lines / ours, "lines/s");
    Kest::Bench::report ("logging_8_threads", "framework FileLogger (reopens the file per line)", lines / framework, "lines/s");
    Kest::Bench::report ("logging_8_threads", "floor (append + fsync per line, one lock)", lines / floor, "lines/s");
    // The framework's logger never forces its lines to disk, so it is no like-for-like peer: its
    // figure shows what the flush to disk per line costs. The floor has the same durability.
    Kest::Bench::reportRatio ("logging_8_threads", "ours / floor (same durability)", floor / ours, ">= 0.8");
    Kest::Bench::reportRatio ("logging_8_threads", "ours / framework FileLogger (no disk flush)", framework / ours, "none: cost of the flush");
}
