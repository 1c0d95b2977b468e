#pragma once
#include "common/ResourceOwner.h"
#include "server/base/SocketHandle.h"

namespace Vymora {

struct SocketTraits {
    using Handle = SocketHandle;
    static Handle none() { return InvalidSocketHandle; }
    static bool valid(Handle socket) { return socket != InvalidSocketHandle; }
    static void close(Handle socket);
};

// A socket that closes itself. Where a socket travels as an int (-1 for none), SocketHandle(socket)
// gives the same handle, -1 becoming the invalid one.
using SocketOwner = ResourceOwner<SocketTraits>;

} // namespace Vymora
