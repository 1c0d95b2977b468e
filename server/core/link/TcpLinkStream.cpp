#include "server/core/link/TcpLinkStream.h"

#include <QIODevice>

namespace Vymora {

// Consumes up to width bytes; a value that cannot be read whole is 0.
bool TcpLinkStream::fill(uint8_t *bytes, int width)
{
    return device && device->read(reinterpret_cast<char *>(bytes), width) == width;
}

int64_t TcpLinkStream::readRaw(char *data, int n)
{
    if (!device || n < 0)
        return -1;
    return device->read(data, n);
}

int64_t TcpLinkStream::skip(int n)
{
    if (!device || n < 0)
        return -1;
    return device->skip(n);
}

} // namespace Vymora
