/*
 * Forks a child that listens on a loopback port and sends the port number back through a pipe. The
 * constructor waits for that number, so a usable object is already listening when it returns.
 * running() and end() share reaped_: once either has collected the child, its pid is neither
 * signalled nor waited for again, since the system may reuse it.
 */
#include "winshim/support/ListenerProcess.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Runs in the forked child: system calls only.
unsigned short listenOn(bool ipv6, unsigned short port)
{
    const int fd = socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_storage storage{};
    socklen_t length = 0;
    if (ipv6) {
        auto *address = reinterpret_cast<sockaddr_in6 *>(&storage);
        address->sin6_family = AF_INET6;
        address->sin6_addr = in6addr_loopback;
        address->sin6_port = htons(port);
        length = sizeof *address;
    } else {
        auto *address = reinterpret_cast<sockaddr_in *>(&storage);
        address->sin_family = AF_INET;
        address->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address->sin_port = htons(port);
        length = sizeof *address;
    }
    // Port 0 is never a bound port, so it tells the parent that listening failed.
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&storage), length) != 0 || listen(fd, 4) != 0)
        return 0;
    length = sizeof storage;
    getsockname(fd, reinterpret_cast<sockaddr *>(&storage), &length);
    return ntohs(ipv6 ? reinterpret_cast<sockaddr_in6 *>(&storage)->sin6_port
                      : reinterpret_cast<sockaddr_in *>(&storage)->sin_port);
}

} // namespace

ListenerProcess::ListenerProcess(bool ipv6, unsigned short port)
{
    int pipeFds[2];
    if (pipe(pipeFds) != 0)
        return;
    pid_ = fork();
    if (pid_ == 0) {
        const unsigned short bound = listenOn(ipv6, port);
        (void)!write(pipeFds[1], &bound, sizeof bound);
        // The child must not return from here, or it would carry on running the tests as a second
        // copy.
        for (;;)
            pause();
    }
    // With the parent's write end closed, a child that dies before writing gives end of file
    // instead of a read that never returns.
    close(pipeFds[1]);
    if (pid_ > 0 && read(pipeFds[0], &port_, sizeof port_) != sizeof port_)
        port_ = 0;
    close(pipeFds[0]);
}

ListenerProcess::~ListenerProcess()
{
    end();
}

bool ListenerProcess::running()
{
    if (pid_ <= 0 || reaped_)
        return false;
    int status = 0;
    // With WNOHANG, waitpid gives 0 while the child still runs and its pid once it has ended.
    reaped_ = waitpid(pid_, &status, WNOHANG) == pid_;
    return !reaped_;
}

void ListenerProcess::end()
{
    if (pid_ <= 0 || reaped_)
        return;
    kill(pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
    reaped_ = true;
}
