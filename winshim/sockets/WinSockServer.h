#pragma once
// Winsock 2 for a small loopback server: start-up, a listening TCP socket, accepting and receiving.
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
constexpr int SOCK_STREAM = 1;
constexpr int IPPROTO_TCP = 6;
constexpr int SO_REUSEADDR = 0x0004;
constexpr int TCP_NODELAY = 0x0001;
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

unsigned short WSAAPI htons(unsigned short host);
unsigned short WSAAPI ntohs(unsigned short net);
ULONG WSAAPI htonl(ULONG host);

SOCKET WSAAPI socket(int af, int type, int protocol);
int WSAAPI setsockopt(SOCKET s, int level, int optname, const char *optval, int optlen);
// Only IPv4 addresses are supported.
int WSAAPI bind(SOCKET s, const sockaddr *name, int namelen);
int WSAAPI listen(SOCKET s, int backlog);
SOCKET WSAAPI accept(SOCKET s, sockaddr *addr, int *addrlen);
int WSAAPI getsockname(SOCKET s, sockaddr *name, int *namelen);
int WSAAPI recv(SOCKET s, char *buf, int len, int flags);
int WSAAPI closesocket(SOCKET s);
