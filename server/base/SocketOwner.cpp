#include "server/base/SocketOwner.h"

#include "winapi.h"

#include <type_traits>

namespace Vymora {

static_assert(std::is_same_v<SocketHandle, SOCKET>, "a socket handle is a SOCKET");

void SocketTraits::close(Handle socket)
{
    closesocket(socket);
}

} // namespace Vymora
