#pragma once

#include <functional>
#include <thread>

// The threads that read ahead of the scans of a product's files.
namespace ReadAheadThreads
{
/** Makes the `number`-th thread (counted from 1) of a read-ahead, running `work`. Throws
    std::system_error as std::thread does when the system has no thread to give. */
std::thread make (int number, std::function<void()> work);

/** From now on the `number`-th thread of every read-ahead cannot be made, as when the system has
    no thread to give; 0: every thread can. For tests. */
void failThreadNumber (int number);
} // namespace ReadAheadThreads
