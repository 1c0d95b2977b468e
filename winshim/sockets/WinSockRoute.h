#pragma once
// Winsock 2 for finding the local address of a route: a datagram socket, connect, and the address
// text conversions (IPv4 only).
#include "winshim/sockets/WinSockServer.h"

constexpr int SOCK_DGRAM = 2;
constexpr int IPPROTO_UDP = 17;
using PCSTR = const char *;
using PSTR = char *;

int WSAAPI connect(SOCKET s, const sockaddr *name, int namelen);
// 1 on success, 0 for text that is not an address, -1 for another family.
int WSAAPI inet_pton(int family, PCSTR text, void *address);
PCSTR WSAAPI inet_ntop(int family, const void *address, PSTR text, size_t size);
