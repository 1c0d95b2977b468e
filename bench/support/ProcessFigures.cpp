#include "support/ProcessFigures.h"

#include <dirent.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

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
    const std::string tasks = procPath(pid) + "/task";
    DIR *dir = opendir(tasks.c_str());
    if (!dir)
        return 0;
    int64_t total = 0;
    while (dirent *entry = readdir(dir)) {
        if (entry->d_name[0] == '.')
            continue;
        const std::string status = readText(tasks + "/" + entry->d_name + "/status");
        total += fieldValue(status, "voluntary_ctxt_switches:") + fieldValue(status, "nonvoluntary_ctxt_switches:");
    }
    closedir(dir);
    return total;
}

int64_t processPrivateBytes(pid_t pid)
{
    const std::string rollup = readText(procPath(pid) + "/smaps_rollup");
    return (fieldValue(rollup, "Private_Dirty:") + fieldValue(rollup, "SwapPss:")) * 1024;
}

} // namespace Bench
} // namespace Vymora
