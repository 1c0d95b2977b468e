#pragma once
// The VymoraServer program started by a benchmark, as a user starts it: its own process, its standard
// output on a pipe the benchmark reads its start from. Ended (and waited for) with the object.
#include <sys/types.h>

#include <string>
#include <thread>
#include <vector>

namespace Vymora {
namespace Bench {

class ServerProcess {
public:
    // Starts the program at path with args (the program's name is added in front).
    ServerProcess(const std::string &path, const std::vector<std::string> &args);
    ~ServerProcess();
    ServerProcess(const ServerProcess &) = delete;
    ServerProcess &operator=(const ServerProcess &) = delete;

    pid_t pid() const { return pid_; }
    // Reads standard output until a line holds text; false when the output ends first or a minute
    // passes. From then on the output is read and dropped, so that the program never waits to write.
    bool waitForLine(const std::string &text);

private:
    pid_t pid_ = -1;
    int out_ = -1;
    std::thread drain_;
};

} // namespace Bench
} // namespace Vymora
