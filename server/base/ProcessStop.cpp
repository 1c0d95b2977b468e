#include "server/base/ProcessStop.h"

#include <atomic>

namespace Vymora {

namespace {

// Sequentially consistent on both sides: a thread that reads it after the raise, on any core, sees it.
std::atomic<bool> stopRaised{false};
static_assert(std::atomic<bool>::is_always_lock_free, "a signal handler raises the stop");

} // namespace

void raiseProcessStop()
{
    stopRaised.store(true);
}

bool processStopRaised()
{
    return stopRaised.load();
}

} // namespace Vymora
