#pragma once
// What a server process costs, read the same way for any process from its own /proc entries, so that
// ours and a reference server started beside it are measured alike.
#include <sys/types.h>

#include <cstdint>
#include <map>
#include <set>
#include <string>

namespace Vymora {
namespace Bench {

// The process's processor time so far, user and system, of every thread it ever had (clock ticks of
// /proc/PID/stat, in ns).
int64_t processCpuNs(pid_t pid);
// Voluntary and involuntary context switches so far of the process's live threads: how often they
// went to sleep or were put off the processor, which is how often they woke.
int64_t processSwitches(pid_t pid);
// The voluntary ones alone: how often the threads went to sleep to wait, without the preemptions that
// other work on a busy machine adds.
int64_t processSleeps(pid_t pid);
// The ids of the process's live threads.
std::set<int> liveThreads(pid_t pid);
// The voluntary switches so far of the process's live threads other than those of others: the sleeps
// of the threads that came after a moment at which others were read with liveThreads.
int64_t sleepsOfThreadsBut(pid_t pid, const std::set<int> &others);
// Memory the process wrote and shares with no one (Private_Dirty of /proc/PID/smaps_rollup, with its
// swapped-out part): what serving its clients cost it.
int64_t processPrivateBytes(pid_t pid);

// One thread's figures so far: its name ("main" for the process's first thread, which runs the event
// loop; the others keep the program's name unless they were named), its voluntary and involuntary
// context switches, and its processor time (/proc/PID/task/TID/schedstat, in ns).
struct ThreadFigures {
    std::string name;
    int64_t switches = 0;
    int64_t cpuNs = 0;
};
// The figures of each live thread of the process, by thread id.
std::map<int, ThreadFigures> threadFigures(pid_t pid);

// The machine's load average over the last minute, which the figures above must be read against.
double loadAverage();

} // namespace Bench
} // namespace Vymora
