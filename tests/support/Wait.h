#pragma once
// Waiting in a test for what another thread or process brings about. The ceiling is a safety net for
// a fault, not a speed the machine must reach: a short one belongs only where the wait is meant to run
// out. tests/support/EventWait.h is the same for what a Qt event loop brings about.
#include <chrono>
#include <thread>

// Tries done() until it answers true; false when ceiling passed first.
template <typename Done>
bool waitUntil(Done done, std::chrono::milliseconds ceiling = std::chrono::seconds(30))
{
    const auto deadline = std::chrono::steady_clock::now() + ceiling;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}
