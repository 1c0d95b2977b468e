/*
 * Performs the Linux half of sending, polling, socket tuning and reading TCP statistics. Poll
 * requests and results are translated between the PollBits values and the system's own flags, so
 * callers need none of the Linux headers. Kernel figures are converted to bytes and limited to the
 * width of their fields before they are handed out.
 */
#include "winshim/sockets/PosixSockets.h"

#include <cerrno>
#include <fcntl.h>
#include <linux/sockios.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <vector>

namespace winshim::posix {

long sendNoSignal(int fd, const void *data, size_t n)
{
    for (;;) {
        // Only an interrupted call is repeated. A short count is returned as it is, so the caller
        // has to send the rest.
        const ssize_t r = ::send(fd, data, n, MSG_NOSIGNAL);
        if (r >= 0 || errno != EINTR)
            return long(r);
    }
}

int pollEntries(PollEntry *entries, size_t count, int timeoutMs)
{
    std::vector<pollfd> fds(count);
    for (size_t i = 0; i < count; ++i)
        fds[i] = {entries[i].fd,
                  short(((entries[i].events & PollWrite) ? POLLOUT : 0) | ((entries[i].events & PollRead) ? POLLIN : 0)),
                  0};
    const int r = ::poll(fds.data(), nfds_t(count), timeoutMs);
    for (size_t i = 0; i < count; ++i) {
        const short got = fds[i].revents;
        entries[i].revents = ((got & POLLOUT) ? PollWrite : 0) | ((got & POLLIN) ? PollRead : 0)
                             | ((got & POLLERR) ? PollError : 0)
                             | ((got & POLLHUP) ? PollHangup : 0) | ((got & POLLNVAL) ? PollInvalid : 0);
    }
    return r;
}

int sendBufferSize(int fd, int *bytes)
{
    socklen_t len = sizeof(*bytes);
    return ::getsockopt(fd, SOL_SOCKET, SO_SNDBUF, bytes, &len);
}

int setNonBlocking(int fd, bool on)
{
    // The current flags are read first so that only O_NONBLOCK changes and the other status flags
    // survive.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0)
        return -1;
    return ::fcntl(fd, F_SETFL, on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK));
}

int setKeepAlive(int fd, bool on, int idleSeconds, int intervalSeconds)
{
    const int enable = on ? 1 : 0;
    if (::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &enable, sizeof(enable)) < 0)
        return -1;
    if (!on)
        return 0;
    if (::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idleSeconds, sizeof(idleSeconds)) < 0)
        return -1;
    return ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &intervalSeconds, sizeof(intervalSeconds));
}

int readTcpFigures(int fd, TcpFigures *out)
{
    tcp_info info{};
    socklen_t len = sizeof(info);
    if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &len) < 0)
        return -1;
    // Bytes in flight: everything queued minus what has not been sent yet.
    int queued = 0;
    int unsent = 0;
    if (::ioctl(fd, SIOCOUTQ, &queued) < 0 || ::ioctl(fd, SIOCOUTQNSD, &unsent) < 0)
        return -1;
    out->linuxState = info.tcpi_state;
    out->mss = info.tcpi_snd_mss;
    out->rttUs = info.tcpi_rtt;
    // The two counts are read one after the other, so the second can be larger if data is queued
    // in between; the clamp keeps the result from wrapping. With 5000 queued and 2000 unsent it is
    // 3000.
    out->bytesInFlight = uint32_t(queued > unsent ? queued - unsent : 0);
    // The kernel counts this window in segments: 10 segments of 1460 bytes make 14600. The 64-bit
    // product lets an oversized value be capped instead of wrapping.
    const uint64_t cwnd = uint64_t(info.tcpi_snd_cwnd) * info.tcpi_snd_mss;
    out->cwndBytes = uint32_t(cwnd > UINT32_MAX ? UINT32_MAX : cwnd);
    out->bytesOut = info.tcpi_bytes_sent;
    out->bytesIn = info.tcpi_bytes_received;
    out->bytesRetrans = info.tcpi_bytes_retrans;
    return 0;
}

} // namespace winshim::posix
