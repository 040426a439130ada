/*
 * Starts read-ahead threads one at a time and stops at the first one that cannot be made, logging
 * a warning and returning the threads already running. A number set through failThreadNumber makes
 * that thread fail on purpose, and this setting holds for every later call of start.
 */
#include "products/ReadAheadThreads.h"

#include "modules/core/Logging.h"

#include <algorithm>
#include <atomic>
#include <system_error>

namespace ReadAheadThreads
{
namespace
{
// Shared by all calls and threads; 0 never matches a thread number, since numbering starts at 1.
std::atomic<int> failingNumber { 0 };
}

std::vector<std::thread> start (int count, const std::function<void()>& work)
{
    std::vector<std::thread> threads;
    threads.reserve ((size_t) std::max (count, 0)); // no reallocation while some of them run
    for (int number = 1; number <= count; ++number)
    {
        try
        {
            if (number == failingNumber.load())
                throw std::system_error (std::make_error_code (std::errc::resource_unavailable_try_again), "no thread to be had");
            threads.emplace_back (work);
        }
        catch (const std::system_error& error)
        {
            Kest::Logging::logMessage ("Reading ahead on " + juce::String ((int) threads.size()) + " of " + juce::String (count)
                                           + " threads: " + juce::String (error.what()),
                                       Kest::LogLevel::warn);
            break;
        }
    }
    return threads;
}

void failThreadNumber (int number)
{
    failingNumber = number;
}
} // namespace ReadAheadThreads
