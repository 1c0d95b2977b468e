#pragma once
// Winsock 2 as the product uses it: sending on a connected TCP socket, waiting for it to become
// writable or readable, socket error codes, keep-alive timing, the send buffer size and the kernel's
// TCP figures.
#include "winshim/base/WinBase.h"

#include <cstdint>

#define WSAAPI

using SHORT = short;
using UINT_PTR = uintptr_t;
using LPDWORD = DWORD *;
using ULONG64 = uint64_t;

using SOCKET = UINT_PTR;
constexpr SOCKET INVALID_SOCKET = ~SOCKET(0);
constexpr int SOCKET_ERROR = -1;

constexpr int WSAEINTR = 10004;
constexpr int WSAEBADF = 10009;
constexpr int WSAEFAULT = 10014;
constexpr int WSAEINVAL = 10022;
constexpr int WSAEWOULDBLOCK = 10035;
constexpr int WSAENOTSOCK = 10038;
constexpr int WSAENOPROTOOPT = 10042;
constexpr int WSAEOPNOTSUPP = 10045;
constexpr int WSAENETDOWN = 10050;
constexpr int WSAECONNABORTED = 10053;
constexpr int WSAECONNRESET = 10054;
constexpr int WSAENOBUFS = 10055;
constexpr int WSAENOTCONN = 10057;
constexpr int WSAESHUTDOWN = 10058;
constexpr int WSAETIMEDOUT = 10060;

int WSAAPI WSAGetLastError();
void WSAAPI WSASetLastError(int error);

// Never raises a signal: a peer that has gone answers with an error code.
int WSAAPI send(SOCKET s, const char *buf, int len, int flags);

constexpr int SOL_SOCKET = 0xffff;
constexpr int SO_SNDBUF = 0x1001;
int WSAAPI getsockopt(SOCKET s, int level, int optname, char *optval, int *optlen);

constexpr LONG FIONBIO = static_cast<LONG>(0x8004667Eu);
int WSAAPI ioctlsocket(SOCKET s, LONG cmd, ULONG *argp);

constexpr SHORT POLLERR = 0x0001;
constexpr SHORT POLLHUP = 0x0002;
constexpr SHORT POLLNVAL = 0x0004;
constexpr SHORT POLLWRNORM = 0x0010;
// Data to read, or on a listening socket a connection to accept.
constexpr SHORT POLLRDNORM = 0x0100;

// Network events an event object can stand for (WSAEventSelect).
constexpr LONG FD_READ = 0x01;
constexpr LONG FD_CLOSE = 0x20;
using WSAEVENT = HANDLE;
// Ties the event to the socket: it counts as set while one of the network events holds (bytes to
// read, or the peer gone), as well as after SetEvent, for WaitForMultipleObjects. An event of 0 or
// no network events unties the socket; untie it before the socket is closed.
int WSAAPI WSAEventSelect(SOCKET s, WSAEVENT eventObject, LONG networkEvents);

struct WSAPOLLFD {
    SOCKET fd;
    SHORT events;
    SHORT revents;
};
using LPWSAPOLLFD = WSAPOLLFD *;
int WSAAPI WSAPoll(LPWSAPOLLFD fdArray, ULONG fds, INT timeout);

struct OVERLAPPED;
using WSAOVERLAPPED = OVERLAPPED;
using LPWSAOVERLAPPED = WSAOVERLAPPED *;
using LPWSAOVERLAPPED_COMPLETION_ROUTINE = void(CALLBACK *)(DWORD error, DWORD transferred,
                                                            LPWSAOVERLAPPED overlapped, DWORD flags);

constexpr DWORD SIO_KEEPALIVE_VALS = 0x98000004u;
constexpr DWORD SIO_TCP_INFO = 0xD8000027u;

struct tcp_keepalive {
    ULONG onoff;
    ULONG keepalivetime;     // ms of silence before the first probe
    ULONG keepaliveinterval; // ms between probes
};

enum TCPSTATE {
    TCPSTATE_CLOSED,
    TCPSTATE_LISTEN,
    TCPSTATE_SYN_SENT,
    TCPSTATE_SYN_RCVD,
    TCPSTATE_ESTABLISHED,
    TCPSTATE_FIN_WAIT_1,
    TCPSTATE_FIN_WAIT_2,
    TCPSTATE_CLOSE_WAIT,
    TCPSTATE_CLOSING,
    TCPSTATE_LAST_ACK,
    TCPSTATE_TIME_WAIT,
    TCPSTATE_MAX
};

// Version 0 of the TCP information record: its layout and 88-byte size are those of Windows.
struct TCP_INFO_v0 {
    TCPSTATE State;
    ULONG Mss;
    ULONG64 ConnectionTimeMs;
    BOOLEAN TimestampsEnabled;
    ULONG RttUs;
    ULONG MinRttUs;
    ULONG BytesInFlight;
    ULONG Cwnd; // bytes
    ULONG SndWnd;
    ULONG RcvWnd;
    ULONG RcvBuf;
    ULONG64 BytesOut; // every byte sent, retransmissions included
    ULONG64 BytesIn;
    ULONG BytesReordered;
    ULONG BytesRetrans;
    ULONG FastRetrans;
    ULONG DupAcksIn;
    ULONG TimeoutEpisodes;
    BYTE SynRetrans;
};
static_assert(sizeof(TCP_INFO_v0) == 88, "TCP_INFO_v0 keeps its Windows size");

int WSAAPI WSAIoctl(SOCKET s, DWORD dwIoControlCode, LPVOID lpvInBuffer, DWORD cbInBuffer,
                    LPVOID lpvOutBuffer, DWORD cbOutBuffer, LPDWORD lpcbBytesReturned,
                    LPWSAOVERLAPPED lpOverlapped, LPWSAOVERLAPPED_COMPLETION_ROUTINE lpCompletionRoutine);
