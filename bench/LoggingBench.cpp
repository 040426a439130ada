// Log lines per second from 8 threads at once: our logger (list, log file flushed to disk per
// line, debugger output) beside the framework's own file logger (which reopens its file per line
// but never flushes it to disk) and a bare floor that only appends each line to a file and
// flushes it to disk under one lock.
#include "bench/Bench.h"
#include "bench/QuietStandardError.h"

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

} // namespace

KEST_BENCH (logging_8_threads)
{
    const double lines = threadCount * linesPerThread;
    Kest::Test::ScratchFolder scratch ("kest-bench-log");
    Kest::Bench::QuietStandardError quiet;

    int round = 0;
    const auto ours = [&]
    {
        Kest::Logging::deleteInstance();
        Kest::Logging::getInstance()->setLogFolder (scratch / ("ours" + juce::String (round)));
        const auto t = timeThreads ([] (int thread, int n) { Kest::Logging::logMessage (lineText (thread, n), Kest::LogLevel::info); });
        Kest::Logging::deleteInstance();
        return t;
    };
    const auto floor = [&]
    {
        std::mutex lock;
        const auto path = (scratch / ("floor" + juce::String (round) + ".txt")).getFullPathName();
        const int fd = ::open (path.toRawUTF8(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        const auto t = timeThreads ([&] (int thread, int n) {
            const auto line = lineText (thread, n) + "\r\n";
            std::lock_guard<std::mutex> guard (lock);
            (void) ::write (fd, line.toRawUTF8(), line.getNumBytesAsUTF8());
            ::fsync (fd);
        });
        ::close (fd);
        return t;
    };
    const auto framework = [&]
    {
        juce::FileLogger fileLogger (scratch / ("framework" + juce::String (round) + ".txt"), "", 0);
        return timeThreads ([&fileLogger] (int thread, int n) { fileLogger.logMessage (lineText (thread, n)); });
    };

    // Ours and the floor alternate round by round; the framework's logger runs in every round too.
    std::vector<double> frameworkSeconds;
    const auto paired = Kest::Bench::pairedRounds (5, [&] { return ours(); }, [&] {
        frameworkSeconds.push_back (framework());
        ++round;
        return floor();
    });
    const auto perSecond = [lines] (std::vector<double> seconds)
    {
        for (auto& s : seconds)
            s = lines / s;
        return Kest::Bench::spreadOf (seconds);
    };
    std::vector<double> versusFramework;
    for (size_t i = 0; i < frameworkSeconds.size(); ++i)
        versusFramework.push_back (frameworkSeconds[i] / paired.ours[i]);

    Kest::Bench::reportSpread ("logging_8_threads", "ours (list + file flushed per line + stderr)", perSecond (paired.ours), "lines/s");
    Kest::Bench::reportSpread ("logging_8_threads", "framework FileLogger (reopens the file per line)", perSecond (frameworkSeconds), "lines/s");
    Kest::Bench::reportSpread ("logging_8_threads", "floor (append + fsync per line, one lock)", perSecond (paired.peer), "lines/s");
    // The framework's logger never forces its lines to disk, so it is no like-for-like peer: its
    // figure shows what the flush to disk per line costs. The floor has the same durability.
    Kest::Bench::reportRatioSpread ("logging_8_threads", "speed, ours / floor (same durability, paired)", Kest::Bench::spreadOf (paired.speedRatios()),
                                    ">= 0.8");
    Kest::Bench::reportRatioSpread ("logging_8_threads", "speed, ours / framework FileLogger (no disk flush)", Kest::Bench::spreadOf (versusFramework),
                                    "none: cost of the flush");
}
