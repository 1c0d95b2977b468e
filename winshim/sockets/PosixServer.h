#pragma once
// The Linux side of the small-server calls of the Winsock stand-in (see PosixSockets.h for why it is
// apart). Failures return -1 with errno set.
#include <cstdint>

namespace winshim::posix {

int tcpSocket();
int setReuseAddress(int fd, bool on);
int setNoDelay(int fd, bool on);
// address and port in host byte order.
int bindIpv4(int fd, uint32_t address, uint16_t port);
int listenOn(int fd, int backlog);
// Fills the peer's address and port in host byte order when the pointers are not null.
int acceptIpv4(int fd, uint32_t *address, uint16_t *port);
int localIpv4(int fd, uint32_t *address, uint16_t *port);
long receive(int fd, void *buffer, unsigned long size);
int closeSocket(int fd);

} // namespace winshim::posix
