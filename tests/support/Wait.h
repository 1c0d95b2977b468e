#pragma once
// Waiting in a test for what another thread or process brings about. The ceiling is a safety net for
// a fault, not a speed the machine must reach (tests/support/Ceiling.h): a short one belongs only where
// the wait is meant to run out. tests/support/EventWait.h is the same for what a Qt event loop brings
// about.
#include "tests/support/Ceiling.h"

#include <atomic>
#include <chrono>
#include <thread>

// Tries done() until it answers true; false when ceiling passed first.
template <typename Done>
bool waitUntil(Done done, std::chrono::milliseconds ceiling = kWaitCeiling)
{
    const auto deadline = std::chrono::steady_clock::now() + ceiling;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Runs work() on a thread of its own and waits for it to return: for a call that must not hang, however
// long a slow machine takes over it. When ceiling passes first, unblock() frees the call (closing the
// socket it is stuck on, say) so that the thread can be joined, and the answer is false.
template <typename Work, typename Unblock>
bool returns(Work work, Unblock unblock, std::chrono::milliseconds ceiling = kWaitCeiling)
{
    std::atomic<bool> done{false};
    std::thread runner([&] {
        work();
        done.store(true);
    });
    const bool returned = waitUntil([&] { return done.load(); }, ceiling);
    if (!returned)
        unblock();
    runner.join();
    return returned;
}
