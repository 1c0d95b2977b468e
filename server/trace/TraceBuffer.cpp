/*
 * Collects formatted lines in a fixed array and sends them in bulk, giving up lines when there is
 * no room. print flushes by itself only near the end of the array, so the caller must call flush
 * to push out the rest.
 */
#include "server/trace/TraceBuffer.h"

#include "winapi.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <type_traits>

namespace Vymora {

static_assert(std::is_same_v<SocketHandle, SOCKET>, "a socket handle is a SOCKET");

bool TraceBuffer::print(const char *format, ...)
{
    if (length >= FlushAt && !flush())
        return false;
    // A flush can succeed and still leave the buffer nearly full when the socket took only a few
    // bytes.
    if (length >= FlushAt) {
        ++dropped;
        return true;
    }
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(data + length, Capacity - length, format, args);
    va_end(args);
    // length is not advanced, so the next line overwrites the cut one. At least 512 bytes are free
    // here, enough for 511 characters and the terminator.
    if (n < 0 || size_t(n) >= Capacity - length) {
        ++dropped;
        return true;
    }
    length += size_t(n);
    return true;
}

bool TraceBuffer::flush()
{
    if (length == 0)
        return true;
    const int sent = send(socket, data, int(length), 0);
    if (sent == SOCKET_ERROR) {
        const bool wouldBlock = WSAGetLastError() == WSAEWOULDBLOCK;
        length = 0;
        return wouldBlock;
    }
    std::memmove(data, data + sent, length - size_t(sent));
    length -= size_t(sent);
    return true;
}

uint64_t TraceBuffer::takeDropped()
{
    const uint64_t n = dropped;
    dropped = 0;
    return n;
}

} // namespace Vymora
