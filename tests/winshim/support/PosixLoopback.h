#pragma once
// Plain Linux sockets on 127.0.0.1 for the Winsock stand-in's tests, kept apart from winapi.h,
// whose names the Linux socket headers also define.
#include <cstddef>

struct LoopbackFds {
    int sender = -1;
    int receiver = -1;
};

// A connected pair, or -1s on failure. Both ends block.
LoopbackFds makeLoopbackFds();
void closeFd(int fd);
// Makes the next close reset the connection, then closes it.
void resetAndClose(int fd);
// Receives up to n bytes; -1 on error.
long receiveSome(int fd, void *data, size_t n);
// The socket's keep-alive switch, idle and interval in seconds, or false when they cannot be read.
bool keepAliveSettings(int fd, int *on, int *idleSeconds, int *intervalSeconds);
bool isNonBlocking(int fd);
// A blocking socket connected to 127.0.0.1 on port, or -1.
int connectLoopback(unsigned short port);
