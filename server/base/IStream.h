#pragma once
#include <cstdint>

namespace Vymora {

// A link's typed reader. Multi-byte values are big-endian unless the link was switched to
// little-endian; a value that cannot be read whole reads as 0.
class IStream {
public:
    virtual ~IStream() = default;
    virtual IStream &readI64(int64_t &v) = 0;
    virtual IStream &readU64(uint64_t &v) = 0;
    virtual IStream &readI32(int32_t &v) = 0;
    virtual IStream &readU32(uint32_t &v) = 0;
    virtual IStream &readI16(int16_t &v) = 0;
    virtual IStream &readU16(uint16_t &v) = 0;
    virtual IStream &readI8(int8_t &v) = 0;
    virtual IStream &readU8(uint8_t &v) = 0;
    virtual int64_t readRaw(char *data, int n) = 0;
    virtual int64_t skip(int n) = 0;
};

} // namespace Vymora
