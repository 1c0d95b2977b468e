#include "support/ProcessFigures.h"

#include <dirent.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace Vymora {
namespace Bench {

namespace {

std::string readText(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The number after the first occurrence of field in text (0 when it is not there).
int64_t fieldValue(const std::string &text, const char *field)
{
    const size_t at = text.find(field);
    return at == std::string::npos ? 0 : std::atoll(text.c_str() + at + std::strlen(field));
}

std::string procPath(pid_t pid)
{
    return "/proc/" + std::to_string(pid);
}

// The ids of the process's live threads.
std::vector<int> threadIds(pid_t pid)
{
    std::vector<int> ids;
    DIR *dir = opendir((procPath(pid) + "/task").c_str());
    if (!dir)
        return ids;
    while (dirent *entry = readdir(dir)) {
        const int tid = std::atoi(entry->d_name);
        if (tid > 0)
            ids.push_back(tid);
    }
    closedir(dir);
    return ids;
}

std::string taskPath(pid_t pid, int tid)
{
    return procPath(pid) + "/task/" + std::to_string(tid);
}

int64_t taskSleeps(const std::string &task)
{
    return fieldValue(readText(task + "/status"), "voluntary_ctxt_switches:");
}

int64_t taskSwitches(const std::string &task)
{
    const std::string status = readText(task + "/status");
    return fieldValue(status, "voluntary_ctxt_switches:") + fieldValue(status, "nonvoluntary_ctxt_switches:");
}

} // namespace

int64_t processCpuNs(pid_t pid)
{
    // utime and stime are fields 14 and 15; the fields after the name's closing parenthesis start at
    // the third, and the name itself may hold spaces.
    const std::string stat = readText(procPath(pid) + "/stat");
    const size_t after = stat.rfind(')');
    if (after == std::string::npos)
        return 0;
    std::istringstream words(stat.substr(after + 1));
    std::string word;
    int64_t ticks = 0;
    for (int field = 3; field <= 15 && words >> word; ++field) {
        if (field >= 14)
            ticks += std::atoll(word.c_str());
    }
    return ticks * (1000000000 / sysconf(_SC_CLK_TCK));
}

int64_t processSwitches(pid_t pid)
{
    int64_t total = 0;
    for (const int tid : threadIds(pid))
        total += taskSwitches(taskPath(pid, tid));
    return total;
}

int64_t processSleeps(pid_t pid)
{
    return sleepsOfThreadsBut(pid, {});
}

std::set<int> liveThreads(pid_t pid)
{
    const std::vector<int> ids = threadIds(pid);
    return {ids.begin(), ids.end()};
}

int64_t sleepsOfThreadsBut(pid_t pid, const std::set<int> &others)
{
    int64_t total = 0;
    for (const int tid : threadIds(pid)) {
        if (!others.count(tid))
            total += taskSleeps(taskPath(pid, tid));
    }
    return total;
}

int64_t processPrivateBytes(pid_t pid)
{
    const std::string rollup = readText(procPath(pid) + "/smaps_rollup");
    return (fieldValue(rollup, "Private_Dirty:") + fieldValue(rollup, "SwapPss:")) * 1024;
}

std::map<int, ThreadFigures> threadFigures(pid_t pid)
{
    std::map<int, ThreadFigures> figures;
    for (const int tid : threadIds(pid)) {
        const std::string task = taskPath(pid, tid);
        std::string name = readText(task + "/comm");
        while (!name.empty() && name.back() == '\n')
            name.pop_back();
        figures[tid] = {tid == pid ? "main" : name, taskSwitches(task),
                        std::atoll(readText(task + "/schedstat").c_str())};
    }
    return figures;
}

double loadAverage()
{
    return std::atof(readText("/proc/loadavg").c_str());
}

} // namespace Bench
} // namespace Vymora
