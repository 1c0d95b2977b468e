#include "server/core/link/ValueStream.h"

namespace Vymora {

uint64_t ValueStream::readValue(int width)
{
    uint8_t bytes[8] = {};
    if (!fill(bytes, width))
        return 0;
    uint64_t v = 0;
    for (int i = 0; i < width; ++i)
        v = (v << 8) | bytes[littleEndian ? width - 1 - i : i];
    return v;
}

IStream &ValueStream::readI64(int64_t &v)
{
    v = int64_t(readValue(8));
    return *this;
}

IStream &ValueStream::readU64(uint64_t &v)
{
    v = readValue(8);
    return *this;
}

IStream &ValueStream::readI32(int32_t &v)
{
    v = int32_t(uint32_t(readValue(4)));
    return *this;
}

IStream &ValueStream::readU32(uint32_t &v)
{
    v = uint32_t(readValue(4));
    return *this;
}

IStream &ValueStream::readI16(int16_t &v)
{
    v = int16_t(uint16_t(readValue(2)));
    return *this;
}

IStream &ValueStream::readU16(uint16_t &v)
{
    v = uint16_t(readValue(2));
    return *this;
}

IStream &ValueStream::readI8(int8_t &v)
{
    v = int8_t(uint8_t(readValue(1)));
    return *this;
}

IStream &ValueStream::readU8(uint8_t &v)
{
    v = uint8_t(readValue(1));
    return *this;
}

} // namespace Vymora
