#pragma once
#include "server/core/IBuffer.h"

#include <cstdint>
#include <vector>

namespace Vymora::Fuzz {

// A session's writer that keeps every byte it is given, in the byte order the session asks for.
class FuzzBuffer : public IBuffer {
public:
    void setLittleEndian(bool on) { littleEndian = on; }
    bool isLittleEndian() const { return littleEndian; }

    IBuffer &writeI64(int64_t v) override { return writeU64(uint64_t(v)); }
    IBuffer &writeU64(uint64_t v) override { return put(v, 8); }
    IBuffer &writeI32(int32_t v) override { return writeU32(uint32_t(v)); }
    IBuffer &writeU32(uint32_t v) override { return put(v, 4); }
    IBuffer &writeI16(int16_t v) override { return writeU16(uint16_t(v)); }
    IBuffer &writeU16(uint16_t v) override { return put(v, 2); }
    IBuffer &writeI8(int8_t v) override { return writeU8(uint8_t(v)); }
    IBuffer &writeU8(uint8_t v) override { return put(v, 1); }
    int writeRaw(const void *data, int n) override;
    void flush() override { flushed = int64_t(bytes.size()); }
    int64_t pending() const override { return int64_t(bytes.size()) - flushed; }
    int64_t totalWritten() const override { return int64_t(bytes.size()); }
    bool isOpen() const override { return true; }

    std::vector<uint8_t> bytes;

private:
    IBuffer &put(uint64_t v, int n);

    int64_t flushed = 0;
    bool littleEndian = false;
};

} // namespace Vymora::Fuzz
