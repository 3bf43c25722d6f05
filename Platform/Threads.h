#pragma once

#include <functional>
#include <thread>

namespace platform {

// Thread services of the tile-parallel engine, each behind a replaceable
// function so that tests can substitute them.

// The number of worker threads to start for a parallel run: the machine's
// hardware-thread count, where a count of 0 (unknown) counts as 1.
unsigned int hardwareThreadCount();

using HardwareThreadCountFunction = unsigned int (*)();
// Replaces the raw hardware-thread query (null restores the runtime's value). For tests.
void setHardwareThreadCountFunction(HardwareThreadCountFunction function);

// Starts a thread that runs `body`. Throws what the runtime throws when the
// thread cannot be started (std::system_error), or what a replacement throws.
std::thread startThread(std::function<void()> body);

using StartThreadFunction = std::thread (*)(std::function<void()> body);
// Replaces the thread start (null restores std::thread). For tests.
void setStartThreadFunction(StartThreadFunction function);

// Makes OpenMP loops started from the calling thread use one thread. Worker
// threads of a parallel run call this first, so that a machine running one
// worker per hardware thread is not oversubscribed by nested OpenMP teams.
void useSingleOpenMPThread();

}  // namespace platform
