#include "support/ServerProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

extern char **environ;

namespace Vymora {
namespace Bench {

namespace {

constexpr auto StartLimit = std::chrono::seconds(60);

} // namespace

ServerProcess::ServerProcess(const std::string &path, const std::vector<std::string> &args)
{
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0)
        return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::vector<char *> argv{const_cast<char *>(path.c_str())};
    for (const std::string &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv.data(), environ) != 0)
        pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    out_ = out[0];
}

ServerProcess::~ServerProcess()
{
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
    if (drain_.joinable())
        drain_.join();
    if (out_ >= 0)
        close(out_);
}

bool ServerProcess::waitForLine(const std::string &text)
{
    const auto deadline = std::chrono::steady_clock::now() + StartLimit;
    std::string pending;
    while (out_ >= 0 && std::chrono::steady_clock::now() < deadline) {
        pollfd readable{out_, POLLIN, 0};
        if (poll(&readable, 1, 100) <= 0)
            continue;
        char buffer[4096];
        const ssize_t n = read(out_, buffer, sizeof buffer);
        if (n <= 0)
            return false;
        pending.append(buffer, size_t(n));
        if (pending.find(text) == std::string::npos)
            continue;
        drain_ = std::thread([fd = out_] {
            char rest[4096];
            while (read(fd, rest, sizeof rest) > 0) {
            }
        });
        return true;
    }
    return false;
}

} // namespace Bench
} // namespace Vymora
