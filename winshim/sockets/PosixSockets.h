#pragma once
// The Linux side of the Winsock stand-in. Kept apart from WinSock.h because the Linux socket
// headers define many of the same names with other values. Failures return -1 with errno set.
#include <cstddef>
#include <cstdint>

namespace winshim::posix {

enum PollBits { PollWrite = 1, PollError = 2, PollHangup = 4, PollInvalid = 8, PollRead = 16 };

struct PollEntry {
    int fd;
    int events;  // PollBits
    int revents; // PollBits
};

struct TcpFigures {
    int linuxState = 0;
    uint32_t mss = 0;
    uint32_t rttUs = 0;
    uint32_t bytesInFlight = 0;
    uint32_t cwndBytes = 0;
    uint64_t bytesOut = 0;
    uint64_t bytesIn = 0;
    uint64_t bytesRetrans = 0;
};

// send() that neither raises SIGPIPE nor gives up on a signal.
long sendNoSignal(int fd, const void *data, size_t n);
int pollEntries(PollEntry *entries, size_t count, int timeoutMs);
int sendBufferSize(int fd, int *bytes);
int setNonBlocking(int fd, bool on);
int setKeepAlive(int fd, bool on, int idleSeconds, int intervalSeconds);
int readTcpFigures(int fd, TcpFigures *out);

} // namespace winshim::posix
