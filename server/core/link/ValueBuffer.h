#pragma once
#include "server/base/IBuffer.h"

namespace Vymora {

// The typed writes every link's writer shares: a value is laid out in the byte order the buffer is
// switched to and goes out through writeRaw, so a full buffer splits it exactly as it splits raw
// bytes. Where the bytes go, and when they are flushed, is each writer's own.
class ValueBuffer : public IBuffer {
public:
    void setLittleEndian(bool on) { littleEndian = on; }
    bool isLittleEndian() const { return littleEndian; }

    IBuffer &writeI64(int64_t v) override { return writeValue(uint64_t(v), 8); }
    IBuffer &writeU64(uint64_t v) override { return writeValue(v, 8); }
    IBuffer &writeI32(int32_t v) override { return writeValue(uint32_t(v), 4); }
    IBuffer &writeU32(uint32_t v) override { return writeValue(v, 4); }
    IBuffer &writeI16(int16_t v) override { return writeValue(uint16_t(v), 2); }
    IBuffer &writeU16(uint16_t v) override { return writeValue(v, 2); }
    IBuffer &writeI8(int8_t v) override { return writeValue(uint8_t(v), 1); }
    IBuffer &writeU8(uint8_t v) override { return writeValue(v, 1); }

protected:
    explicit ValueBuffer(bool littleEndian = false) : littleEndian(littleEndian) {}

private:
    IBuffer &writeValue(uint64_t v, int width);

    bool littleEndian;
};

} // namespace Vymora
