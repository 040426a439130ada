#include "products/ReadAheadThreads.h"

#include <atomic>
#include <system_error>

namespace ReadAheadThreads
{
namespace
{
std::atomic<int> failingNumber { 0 };
}

std::thread make (int number, std::function<void()> work)
{
    if (number == failingNumber.load())
        throw std::system_error (std::make_error_code (std::errc::resource_unavailable_try_again), "no thread to be had");
    return std::thread (std::move (work));
}

void failThreadNumber (int number)
{
    failingNumber = number;
}
} // namespace ReadAheadThreads
