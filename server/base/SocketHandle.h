#pragma once
#include <cstdint>

namespace Vymora {

// A platform socket (a SOCKET) as core headers carry it, so that they need not include the platform's
// header. The .cpp files that call the socket functions check that the two types are one.
using SocketHandle = uintptr_t;
constexpr SocketHandle InvalidSocketHandle = ~SocketHandle(0);

} // namespace Vymora
