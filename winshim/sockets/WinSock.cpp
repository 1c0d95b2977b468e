/*
 * Answers the client-side Winsock calls by checking their arguments, turning the SOCKET into a
 * Linux descriptor and passing the work to the posix functions. Results travel back the same way,
 * with Linux flags, states and errno values translated into their Winsock counterparts. A failure
 * stores its code through WSASetLastError and returns SOCKET_ERROR. The errno translation must
 * directly follow the failed call, because it reads whatever errno holds at that moment.
 */
#include "winshim/sockets/WinSock.h"

#include "winshim/objects/EventDescriptor.h"
#include "winshim/sockets/PosixSockets.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <vector>

namespace posix = winshim::posix;

namespace {

int winsockError(int err)
{
    switch (err) {
    case EINTR: return WSAEINTR;
    case EBADF: return WSAENOTSOCK;
    case EFAULT: return WSAEFAULT;
    case EINVAL: return WSAEINVAL;
    case EAGAIN: return WSAEWOULDBLOCK;
    case ENOTSOCK: return WSAENOTSOCK;
    case ENOPROTOOPT: return WSAENOPROTOOPT;
    case EOPNOTSUPP: return WSAEOPNOTSUPP;
    case ENETDOWN: return WSAENETDOWN;
    case ECONNABORTED: return WSAECONNABORTED;
    case ECONNRESET: return WSAECONNRESET;
    // Writing to a connection that is already gone gives EPIPE on Linux; callers see it as a
    // reset, the same code as ECONNRESET.
    case EPIPE: return WSAECONNRESET;
    case ENOBUFS: return WSAENOBUFS;
    case ENOMEM: return WSAENOBUFS;
    case ENOTCONN: return WSAENOTCONN;
    case ETIMEDOUT: return WSAETIMEDOUT;
    // Codes without a counterpart above end up as WSAEINVAL, so that value does not prove that an
    // argument was bad.
    default: return WSAEINVAL;
    }
}

int fail(int error)
{
    WSASetLastError(error);
    return SOCKET_ERROR;
}

int failFromErrno()
{
    return fail(winsockError(errno));
}

// Values too large for an int, INVALID_SOCKET among them, become -1. A system call that needs an
// open descriptor then fails with EBADF, which is reported as WSAENOTSOCK, whereas a plain cast
// could cut the value down to some other open descriptor.
int descriptor(SOCKET s)
{
    return s > SOCKET(INT_MAX) ? -1 : int(s);
}

// Linux numbers its connection states 1 (established) to 11 (closing) in its own order.
TCPSTATE tcpState(int linuxState)
{
    // The Linux state number is the index, so the order of the entries matters: 1 gives
    // ESTABLISHED and 10 gives LISTEN. Slot 0 is only a filler, and a number outside the table,
    // such as 12, is reported as CLOSED.
    static const TCPSTATE byLinuxState[] = {
        TCPSTATE_CLOSED,     TCPSTATE_ESTABLISHED, TCPSTATE_SYN_SENT,   TCPSTATE_SYN_RCVD,
        TCPSTATE_FIN_WAIT_1, TCPSTATE_FIN_WAIT_2,  TCPSTATE_TIME_WAIT,  TCPSTATE_CLOSED,
        TCPSTATE_CLOSE_WAIT, TCPSTATE_LAST_ACK,    TCPSTATE_LISTEN,     TCPSTATE_CLOSING,
    };
    const int count = int(sizeof(byLinuxState) / sizeof(byLinuxState[0]));
    return linuxState > 0 && linuxState < count ? byLinuxState[linuxState] : TCPSTATE_CLOSED;
}

int setKeepAliveValues(SOCKET s, const void *in, DWORD inSize, LPDWORD returned)
{
    if (!in || inSize < sizeof(tcp_keepalive))
        return fail(WSAEFAULT);
    tcp_keepalive values;
    // Copying avoids any demand on the alignment of the caller's buffer.
    std::memcpy(&values, in, sizeof(values));
    // Linux takes these times in whole seconds and refuses 0, so anything below 1000 ms is raised
    // to 1 s. Larger values lose their fraction: 2500 ms becomes 2 s.
    const auto seconds = [](ULONG ms) { return int(ms < 1000 ? 1 : ms / 1000); };
    if (posix::setKeepAlive(descriptor(s), values.onoff != 0, seconds(values.keepalivetime),
                            seconds(values.keepaliveinterval)) < 0)
        return failFromErrno();
    if (returned)
        *returned = 0;
    return 0;
}

int tcpInfo(SOCKET s, const void *in, DWORD inSize, void *out, DWORD outSize, LPDWORD returned)
{
    if (!in || inSize < sizeof(DWORD) || !out || outSize < sizeof(TCP_INFO_v0))
        return fail(WSAEFAULT);
    // The input buffer carries the version of the record that is wanted. Only version 0 is served,
    // and the output size was checked against that layout.
    DWORD version;
    std::memcpy(&version, in, sizeof(version));
    if (version != 0)
        return fail(WSAEINVAL);
    posix::TcpFigures figures;
    if (posix::readTcpFigures(descriptor(s), &figures) < 0)
        return failFromErrno();
    // Fields that are not set below, such as ConnectionTimeMs and SndWnd, reach the caller as
    // zero, which here means not supplied rather than measured.
    TCP_INFO_v0 info{};
    info.State = tcpState(figures.linuxState);
    info.Mss = figures.mss;
    info.RttUs = figures.rttUs;
    info.BytesInFlight = figures.bytesInFlight;
    info.Cwnd = figures.cwndBytes;
    info.BytesOut = figures.bytesOut;
    info.BytesIn = figures.bytesIn;
    // The kernel's counter has 64 bits and this field 32, so a larger count stays at the maximum
    // instead of starting again from zero.
    info.BytesRetrans = ULONG(figures.bytesRetrans > ULONG(~0u) ? ULONG(~0u) : figures.bytesRetrans);
    std::memcpy(out, &info, sizeof(info));
    if (returned)
        *returned = sizeof(info);
    return 0;
}

} // namespace

int WSAAPI WSAGetLastError()
{
    // Socket errors share one slot with GetLastError, so a later call that sets either one
    // replaces the code. Read it right after the failure.
    return int(GetLastError());
}

void WSAAPI WSASetLastError(int error)
{
    SetLastError(DWORD(error));
}

int WSAAPI send(SOCKET s, const char *buf, int len, int flags)
{
    if (flags != 0)
        return fail(WSAEOPNOTSUPP);
    // A null buffer is accepted when the length is 0.
    if (len < 0 || (!buf && len > 0))
        return fail(WSAEFAULT);
    const long r = posix::sendNoSignal(descriptor(s), buf, size_t(len));
    // The count can be smaller than len, on a non-blocking socket for example. It fits an int
    // because len does.
    return r < 0 ? failFromErrno() : int(r);
}

int WSAAPI getsockopt(SOCKET s, int level, int optname, char *optval, int *optlen)
{
    if (level != SOL_SOCKET || optname != SO_SNDBUF)
        return fail(WSAENOPROTOOPT);
    if (!optval || !optlen || *optlen < int(sizeof(int)))
        return fail(WSAEFAULT);
    int bytes = 0;
    if (posix::sendBufferSize(descriptor(s), &bytes) < 0)
        return failFromErrno();
    std::memcpy(optval, &bytes, sizeof(bytes));
    *optlen = sizeof(bytes);
    return 0;
}

int WSAAPI ioctlsocket(SOCKET s, LONG cmd, ULONG *argp)
{
    if (cmd != FIONBIO)
        return fail(WSAEINVAL);
    if (!argp)
        return fail(WSAEFAULT);
    return posix::setNonBlocking(descriptor(s), *argp != 0) < 0 ? failFromErrno() : 0;
}

int WSAAPI WSAEventSelect(SOCKET s, WSAEVENT eventObject, LONG networkEvents)
{
    const int fd = descriptor(s);
    if (fd < 0)
        return fail(WSAENOTSOCK);
    // The stand-in watches what the product asks for: bytes to read and the peer's close.
    const bool tie = eventObject && (networkEvents & (FD_READ | FD_CLOSE)) != 0;
    // The mask itself is not passed on, so FD_CLOSE alone ties the event just as FD_READ does. A
    // mask with neither of them unties the socket even when an event is given.
    if (!winshim::selectSocketEvent(fd, tie ? eventObject : nullptr))
        return fail(WSAEINVAL);
    return 0;
}

int WSAAPI WSAPoll(LPWSAPOLLFD fdArray, ULONG fds, INT timeout)
{
    if (!fdArray || fds == 0)
        return fail(WSAEINVAL);
    // The entries are translated into a separate array, so the caller's fd and events fields stay
    // as they are and only revents is written.
    std::vector<posix::PollEntry> entries(fds);
    for (ULONG i = 0; i < fds; ++i)
        entries[i] = {descriptor(fdArray[i].fd),
                      ((fdArray[i].events & POLLWRNORM) ? posix::PollWrite : 0)
                          | ((fdArray[i].events & POLLRDNORM) ? posix::PollRead : 0),
                      0};
    // A time-out of 0 returns at once and a negative one waits without limit, as poll defines it.
    // The result counts the entries with something to report, and 0 means that the time ran out.
    const int r = posix::pollEntries(entries.data(), fds, timeout);
    if (r < 0)
        return failFromErrno();
    for (ULONG i = 0; i < fds; ++i) {
        const int got = entries[i].revents;
        // Error, hang-up and invalid bits can appear without having been requested, so a caller
        // has to test for them as well as for the events it asked for.
        fdArray[i].revents = SHORT(((got & posix::PollWrite) ? POLLWRNORM : 0)
                                   | ((got & posix::PollRead) ? POLLRDNORM : 0)
                                   | ((got & posix::PollError) ? POLLERR : 0)
                                   | ((got & posix::PollHangup) ? POLLHUP : 0)
                                   | ((got & posix::PollInvalid) ? POLLNVAL : 0));
    }
    return r;
}

int WSAAPI WSAIoctl(SOCKET s, DWORD dwIoControlCode, LPVOID lpvInBuffer, DWORD cbInBuffer,
                    LPVOID lpvOutBuffer, DWORD cbOutBuffer, LPDWORD lpcbBytesReturned,
                    LPWSAOVERLAPPED lpOverlapped, LPWSAOVERLAPPED_COMPLETION_ROUTINE lpCompletionRoutine)
{
    // Each request is completed before the function returns, so a caller that expects a later
    // completion is turned away instead of waiting for one.
    if (lpOverlapped || lpCompletionRoutine)
        return fail(WSAEOPNOTSUPP);
    switch (dwIoControlCode) {
    case SIO_KEEPALIVE_VALS: return setKeepAliveValues(s, lpvInBuffer, cbInBuffer, lpcbBytesReturned);
    case SIO_TCP_INFO: return tcpInfo(s, lpvInBuffer, cbInBuffer, lpvOutBuffer, cbOutBuffer, lpcbBytesReturned);
    default: return fail(WSAEOPNOTSUPP);
    }
}
