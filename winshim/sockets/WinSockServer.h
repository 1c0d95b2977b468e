#pragma once
// Winsock 2 for small servers: start-up, a listening TCP socket (IPv4, or IPv6 that may also take IPv4),
// accepting, receiving with a time limit and shutting down.
#include "winshim/sockets/WinSock.h"

#define MAKEWORD(low, high) (static_cast<WORD>((static_cast<BYTE>(low)) | (static_cast<WORD>(static_cast<BYTE>(high)) << 8)))

struct WSADATA {
    WORD wVersion;
    WORD wHighVersion;
    unsigned short iMaxSockets;
    unsigned short iMaxUdpDg;
    char *lpVendorInfo;
    char szDescription[257];
    char szSystemStatus[129];
};
using LPWSADATA = WSADATA *;

int WSAAPI WSAStartup(WORD versionRequested, LPWSADATA data);
int WSAAPI WSACleanup();

constexpr int WSAEADDRINUSE = 10048;
constexpr int WSAEADDRNOTAVAIL = 10049;
constexpr int WSAEAFNOSUPPORT = 10047;

constexpr int AF_INET = 2;
constexpr int AF_INET6 = 23;
constexpr int SOCK_STREAM = 1;
constexpr int IPPROTO_TCP = 6;
constexpr int IPPROTO_IPV6 = 41;
constexpr int SO_REUSEADDR = 0x0004;
constexpr int SO_KEEPALIVE = 0x0008;
constexpr int SO_EXCLUSIVEADDRUSE = ~SO_REUSEADDR;
// A DWORD of milliseconds; 0 waits for ever. A receive that times out fails with WSAETIMEDOUT.
constexpr int SO_RCVTIMEO = 0x1006;
constexpr int TCP_NODELAY = 0x0001;
constexpr int IPV6_V6ONLY = 27;
constexpr int SD_RECEIVE = 0;
constexpr int SD_SEND = 1;
constexpr int SD_BOTH = 2;
constexpr ULONG INADDR_LOOPBACK = 0x7f000001u;
constexpr ULONG INADDR_ANY = 0;

struct in_addr {
    ULONG s_addr;
};

struct sockaddr {
    unsigned short sa_family;
    char sa_data[14];
};

struct sockaddr_in {
    short sin_family;
    unsigned short sin_port;
    in_addr sin_addr;
    char sin_zero[8];
};
static_assert(sizeof(sockaddr_in) == 16, "sockaddr_in keeps its Windows size");

struct in6_addr {
    BYTE s6_addr[16];
};

struct sockaddr_in6 {
    short sin6_family;
    unsigned short sin6_port;
    ULONG sin6_flowinfo;
    in6_addr sin6_addr;
    ULONG sin6_scope_id;
};
static_assert(sizeof(sockaddr_in6) == 28, "sockaddr_in6 keeps its Windows size");

extern const in6_addr in6addr_any;

unsigned short WSAAPI htons(unsigned short host);
unsigned short WSAAPI ntohs(unsigned short net);
ULONG WSAAPI htonl(ULONG host);

SOCKET WSAAPI socket(int af, int type, int protocol);
int WSAAPI setsockopt(SOCKET s, int level, int optname, const char *optval, int optlen);
// IPv4 addresses, and on IPv6 sockets IPv6 addresses.
int WSAAPI bind(SOCKET s, const sockaddr *name, int namelen);
int WSAAPI listen(SOCKET s, int backlog);
SOCKET WSAAPI accept(SOCKET s, sockaddr *addr, int *addrlen);
int WSAAPI getsockname(SOCKET s, sockaddr *name, int *namelen);
int WSAAPI recv(SOCKET s, char *buf, int len, int flags);
// SD_BOTH on a listening socket also wakes a thread blocked in accept, which then fails.
int WSAAPI shutdown(SOCKET s, int how);
int WSAAPI closesocket(SOCKET s);
