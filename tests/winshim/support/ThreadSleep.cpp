/*
 * Reads a thread's state and voluntary switch count from its /proc status file. nextSleep polls
 * threadSleeps until it reports a sleep.
 */
#include "ThreadSleep.h"

#include <fstream>
#include <string>
#include <thread>

namespace {

std::string statusPath(pid_t tid)
{
    return "/proc/self/task/" + std::to_string(tid) + "/status";
}

} // namespace

bool threadStateReadable(pid_t tid)
{
    // A status file that is missing or lacks the switch line leaves -1 in place, so unreadable
    // differs from a count of zero.
    long switches = -1;
    threadSleeps(tid, switches);
    return switches >= 0;
}

bool threadSleeps(pid_t tid, long &switches)
{
    std::ifstream status(statusPath(tid));
    std::string line;
    bool sleeping = false;
    while (std::getline(status, line)) {
        if (line.rfind("State:", 0) == 0)
            sleeping = line.find("S (sleeping)") != std::string::npos;
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0)
            switches = std::stol(line.substr(line.find(':') + 1));
    }
    return sleeping;
}

long nextSleep(pid_t tid)
{
    long switches = 0;
    while (!threadSleeps(tid, switches))
        std::this_thread::yield();
    return switches;
}
