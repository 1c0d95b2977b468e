/*
 * Collects written bytes in a vector that tests read back through a moving position.
 */
#include "tests/core/support/RecordingBuffer.h"

namespace Vymora::Test {

int RecordingBuffer::writeRaw(const void *data, int n)
{
    if (n <= 0)
        return 0;
    const uint8_t *p = static_cast<const uint8_t *>(data);
    bytes.insert(bytes.end(), p, p + n);
    return n;
}

uint64_t RecordingBuffer::readBig(size_t &at, int n) const
{
    uint64_t v = 0;
    // Bytes 01 02 give 258; at + n must stay within bytes.
    for (int i = 0; i < n; ++i)
        v = v << 8 | bytes[at++];
    return v;
}

} // namespace Vymora::Test
