/*
 * Decodes fixed-width integers from the device through readValue, while readRaw and skip hand
 * their counts straight to it.
 */
#include "server/core/TcpLinkStream.h"

#include <QIODevice>

namespace Vymora {

// Consumes up to width bytes; a value that cannot be read whole is 0.
uint64_t TcpLinkStream::readValue(int width)
{
    if (!device)
        return 0;
    unsigned char bytes[8];
    // A partial read's bytes are not put back, so the whole value must be available for later
    // reads to stay aligned.
    if (device->read(reinterpret_cast<char *>(bytes), width) != width)
        return 0;
    uint64_t v = 0;
    // Takes the most significant byte first: 01 02 gives 0x0102, or 0x0201 when littleEndian is
    // set.
    for (int i = 0; i < width; ++i)
        v = (v << 8) | bytes[littleEndian ? width - 1 - i : i];
    return v;
}

IStream &TcpLinkStream::readI64(int64_t &v)
{
    v = int64_t(readValue(8));
    return *this;
}

IStream &TcpLinkStream::readU64(uint64_t &v)
{
    v = readValue(8);
    return *this;
}

IStream &TcpLinkStream::readI32(int32_t &v)
{
    v = int32_t(uint32_t(readValue(4)));
    return *this;
}

IStream &TcpLinkStream::readU32(uint32_t &v)
{
    v = uint32_t(readValue(4));
    return *this;
}

IStream &TcpLinkStream::readI16(int16_t &v)
{
    // Going through uint16_t keeps the bit pattern: 0xFFFE becomes -2.
    v = int16_t(uint16_t(readValue(2)));
    return *this;
}

IStream &TcpLinkStream::readU16(uint16_t &v)
{
    v = uint16_t(readValue(2));
    return *this;
}

IStream &TcpLinkStream::readI8(int8_t &v)
{
    v = int8_t(uint8_t(readValue(1)));
    return *this;
}

IStream &TcpLinkStream::readU8(uint8_t &v)
{
    v = uint8_t(readValue(1));
    return *this;
}

int64_t TcpLinkStream::readRaw(char *data, int n)
{
    if (!device || n < 0)
        return -1;
    // May return fewer than n bytes.
    return device->read(data, n);
}

int64_t TcpLinkStream::skip(int n)
{
    if (!device || n < 0)
        return -1;
    return device->skip(n);
}

} // namespace Vymora
