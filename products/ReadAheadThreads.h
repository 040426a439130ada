#pragma once

#include <functional>
#include <thread>
#include <vector>

// The threads that read ahead of the scans of a product's files.
namespace ReadAheadThreads
{
/** Starts up to `count` threads running `work`, as many as the system gives: when one cannot be
    made, the read-ahead goes on with those started before it (perhaps none, and then the scan
    does all of the work on its own thread), and the failure is logged. */
std::vector<std::thread> start (int count, const std::function<void()>& work);

/** From now on the `number`-th thread (counted from 1) of every read-ahead cannot be made, as
    when the system has no thread to give; 0: every thread can. For tests. */
void failThreadNumber (int number);
} // namespace ReadAheadThreads
