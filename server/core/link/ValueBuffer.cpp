#include "server/core/link/ValueBuffer.h"

#include <cstdint>

namespace Vymora {

IBuffer &ValueBuffer::writeValue(uint64_t v, int width)
{
    uint8_t bytes[8];
    for (int i = 0; i < width; ++i)
        bytes[i] = uint8_t(v >> (8 * (littleEndian ? i : width - 1 - i)));
    writeRaw(bytes, width);
    return *this;
}

} // namespace Vymora
