#pragma once
// The Linux side of the datagram and address-text calls (see PosixSockets.h for why it is apart).
// Failures return -1 with errno set.
#include <cstddef>
#include <cstdint>

namespace winshim::posix {

int udpSocket();
// address and port in host byte order. A datagram socket's connect only picks the route.
int connectIpv4(int fd, uint32_t address, uint16_t port);
// Dotted text to an address in host byte order; 1 on success, 0 for text that is not one.
int parseIpv4(const char *text, uint32_t *address);
// False when the buffer is too small.
bool formatIpv4(uint32_t address, char *text, size_t size);

} // namespace winshim::posix
