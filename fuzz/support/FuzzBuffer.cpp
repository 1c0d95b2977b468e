#include "fuzz/support/FuzzBuffer.h"

namespace Vymora::Fuzz {

int FuzzBuffer::writeRaw(const void *data, int n)
{
    if (n <= 0)
        return 0;
    const uint8_t *p = static_cast<const uint8_t *>(data);
    bytes.insert(bytes.end(), p, p + n);
    return n;
}

} // namespace Vymora::Fuzz
