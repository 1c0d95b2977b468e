#include "support/ServerProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

namespace Vymora {
namespace Bench {

namespace {

constexpr auto StartLimit = std::chrono::seconds(60);
// Longer than the server's own shutdown watchdog: a server that ends by itself is never killed.
constexpr auto StopLimit = std::chrono::seconds(30);

} // namespace

pid_t startChild(const std::vector<std::string> &args, int in, int out, int keep, bool showErrors)
{
    std::vector<char *> argv;
    for (const std::string &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid != 0)
        return pid;
    // The signal follows the thread that forked; the benchmarks start their servers from the main one.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent)
        _exit(127);
    const int null = open("/dev/null", O_RDWR);
    dup2(in >= 0 ? in : null, 0);
    dup2(out >= 0 ? out : null, 1);
    if (!showErrors)
        dup2(null, 2);
    for (int fd = 3; fd < 1024; ++fd)
        if (fd != keep)
            close(fd);
    execv(argv[0], argv.data());
    _exit(127);
}

void endChild(pid_t pid)
{
    if (pid <= 0)
        return;
    kill(pid, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + StopLimit;
    while (waitpid(pid, nullptr, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() >= deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

ServerProcess::ServerProcess(const std::string &path, const std::vector<std::string> &args)
{
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0)
        return;
    std::vector<std::string> argv{path};
    argv.insert(argv.end(), args.begin(), args.end());
    pid_ = startChild(argv, 0, out[1], -1, true);
    close(out[1]);
    out_ = out[0];
}

ServerProcess::~ServerProcess()
{
    endChild(pid_);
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
            while (read(fd, rest, sizeof rest) > 0) {}
        });
        return true;
    }
    return false;
}

} // namespace Bench
} // namespace Vymora
