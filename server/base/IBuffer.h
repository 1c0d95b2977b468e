#pragma once
#include <cstdint>

namespace Vymora {

// A link's typed, buffered writer. Multi-byte values are written big-endian unless the link was
// switched to little-endian. Nothing reaches the transport before flush() or a full buffer.
class IBuffer {
public:
    virtual ~IBuffer() = default;
    virtual IBuffer &writeI64(int64_t v) = 0;
    virtual IBuffer &writeU64(uint64_t v) = 0;
    virtual IBuffer &writeI32(int32_t v) = 0;
    virtual IBuffer &writeU32(uint32_t v) = 0;
    virtual IBuffer &writeI16(int16_t v) = 0;
    virtual IBuffer &writeU16(uint16_t v) = 0;
    virtual IBuffer &writeI8(int8_t v) = 0;
    virtual IBuffer &writeU8(uint8_t v) = 0;
    // Returns n, or 0 when n is 0 or less.
    virtual int writeRaw(const void *data, int n) = 0;
    virtual void flush() = 0;
    // Bytes buffered and not yet flushed.
    virtual int64_t pending() const = 0;
    // Bytes flushed so far plus pending().
    virtual int64_t totalWritten() const = 0;
    virtual bool isOpen() const = 0;
};

} // namespace Vymora
