#pragma once
// A server program started by a benchmark (the VymoraServer program, as a user starts it, or a
// reference server beside it): its own process, its standard output on a pipe the benchmark reads its
// start from. Ended (and waited for) with the object.
#include <sys/types.h>

#include <string>
#include <thread>
#include <vector>

namespace Vymora {
namespace Bench {

// Starts args (the program's path first) with the given descriptors as its standard input and output
// (-1: /dev/null), its standard error the benchmark's own or /dev/null, and no other descriptor open
// but keep (-1: none). The child is sent SIGTERM when the benchmark dies, so that a benchmark that
// crashed or was killed leaves no server running behind it. Returns its id, or -1.
pid_t startChild(const std::vector<std::string> &args, int in, int out, int keep, bool showErrors);
// Asks the child to end with SIGTERM, kills it when it has not ended a while later, and waits for it,
// so that a server stuck in its shutdown cannot hold the benchmark up.
void endChild(pid_t pid);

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
