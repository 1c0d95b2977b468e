#pragma once
// The Linux side of the small-server calls of the Winsock stand-in (see PosixSockets.h for why it is
// apart). Failures return -1 with errno set.
#include <cstdint>

namespace winshim::posix {

int tcpSocket();
int tcp6Socket();
int setReuseAddress(int fd, bool on);
int setNoDelay(int fd, bool on);
int setV6Only(int fd, bool on);
int setKeepAliveFlag(int fd, bool on);
// 0 waits for ever.
int setReceiveTimeout(int fd, unsigned milliseconds);
// address and port in host byte order.
int bindIpv4(int fd, uint32_t address, uint16_t port);
// address: 16 bytes in network order.
int bindIpv6(int fd, const uint8_t *address, uint16_t port);
int listenOn(int fd, int backlog);
// An IPv4 or IPv6 end point; ports and the IPv4 address in host byte order, the IPv6 one in network order.
struct EndPoint {
    bool ipv6 = false;
    uint32_t ipv4 = 0;
    uint8_t ipv6Address[16] = {};
    uint16_t port = 0;
};

// Fills the peer's end point when the pointer is not null.
int acceptPeer(int fd, EndPoint *peer);
int localEndPoint(int fd, EndPoint *local);
long receive(int fd, void *buffer, unsigned long size);
// True when a failed receive ran out of its time-out rather than finding nothing on a non-blocking socket.
bool receiveTimedOut(int fd, int err);
// how: 0 receive, 1 send, 2 both.
int shutdownSocket(int fd, int how);
int closeSocket(int fd);

} // namespace winshim::posix
