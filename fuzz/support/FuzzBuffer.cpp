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

IBuffer &FuzzBuffer::put(uint64_t v, int n)
{
    for (int i = 0; i < n; ++i)
        bytes.push_back(uint8_t(v >> (8 * (littleEndian ? i : n - 1 - i))));
    return *this;
}

} // namespace Vymora::Fuzz
