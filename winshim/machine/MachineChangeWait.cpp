#include "winshim/machine/MachineChangeWait.h"

#include <cstdlib>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <thread>

namespace winshim {

namespace {

// The file's replacement by another file of the same name (an editor's save).
constexpr uint32_t ReplaceEvents = IN_ATTRIB | IN_MOVE_SELF | IN_DELETE_SELF;
// Besides, either the file's own writes, or its closing after a write, and not both: every write tells
// of itself as it is made, and a reader woken by it waits for the writer's lock, so a wake at the close
// would only look at the same text again.
constexpr uint32_t EachWriteEvents = ReplaceEvents | IN_MODIFY;
constexpr uint32_t FinishedWriteEvents = ReplaceEvents | IN_CLOSE_WRITE;

constexpr auto UnwatchedPeriod = std::chrono::milliseconds(2);

const char *machineFile()
{
    const char *path = std::getenv("WINSHIM_MACHINE");
    return path && *path ? path : nullptr;
}

} // namespace

MachineChangeWait::MachineChangeWait(Wake wake)
    : events_(wake == Wake::EachWrite ? EachWriteEvents : FinishedWriteEvents)
{
    if (!machineFile())
        return;
    fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ >= 0 && !watch()) {
        close(fd_);
        fd_ = -1;
    }
}

MachineChangeWait::~MachineChangeWait()
{
    if (fd_ >= 0)
        close(fd_);
}

bool MachineChangeWait::watch()
{
    const char *path = machineFile();
    watched_ = path && inotify_add_watch(fd_, path, events_) >= 0;
    return watched_;
}

bool MachineChangeWait::wait(std::chrono::steady_clock::time_point deadline)
{
    using Clock = std::chrono::steady_clock;
    const Clock::time_point now = Clock::now();
    if (now >= deadline)
        return true;
    if (!machineFile()) {
        // The built-in machine never changes: only the clock can end the wait.
        std::this_thread::sleep_until(deadline);
        return false;
    }
    // A file missing at the last look that is back now may have been written meanwhile.
    if (fd_ >= 0 && !watched_ && watch())
        return true;
    if (fd_ < 0 || !watched_) {
        // No watch to be had (the system's limit, or no file for the moment): look again soon, as
        // often as the file may change.
        std::this_thread::sleep_until(std::min(deadline, now + UnwatchedPeriod));
        return true;
    }
    const int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count() + 1;
    pollfd readable{fd_, POLLIN, 0};
    if (poll(&readable, 1, int(std::min<int64_t>(ms, INT32_MAX))) <= 0)
        return false;
    drain();
    return true;
}

bool MachineChangeWait::takeChange()
{
    if (fd_ < 0 || !watched_)
        return true;
    return drain();
}

// Takes the events that ended the wait; the file is then watched again by its name, so that the next
// wait sees one put in place of it. A file renamed over the watched one while that one is still open
// elsewhere tells only of the change of its link count: its deletion comes with its last close.
// Watching the same file again costs one look-up of its path.
bool MachineChangeWait::drain()
{
    alignas(inotify_event) char buffer[4096];
    bool any = false;
    for (ssize_t n; (n = read(fd_, buffer, sizeof buffer)) > 0;)
        any = true;
    if (any)
        watch();
    return any;
}

} // namespace winshim
