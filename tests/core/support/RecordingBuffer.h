#pragma once
#include "server/core/IBuffer.h"

#include <cstdint>
#include <vector>

namespace Vymora::Test {

// An IBuffer that keeps every byte written to it, big-endian unless told otherwise.
class RecordingBuffer : public IBuffer {
public:
    explicit RecordingBuffer(bool littleEndian = false) : littleEndian_(littleEndian) {}

    IBuffer &writeI64(int64_t v) override { return writeU64(uint64_t(v)); }
    IBuffer &writeU64(uint64_t v) override { return put(v, 8); }
    IBuffer &writeI32(int32_t v) override { return writeU32(uint32_t(v)); }
    IBuffer &writeU32(uint32_t v) override { return put(v, 4); }
    IBuffer &writeI16(int16_t v) override { return writeU16(uint16_t(v)); }
    IBuffer &writeU16(uint16_t v) override { return put(v, 2); }
    IBuffer &writeI8(int8_t v) override { return writeU8(uint8_t(v)); }
    IBuffer &writeU8(uint8_t v) override { return put(v, 1); }
    int writeRaw(const void *data, int n) override;
    void flush() override {}
    int64_t pending() const override { return int64_t(bytes.size()); }
    int64_t totalWritten() const override { return int64_t(bytes.size()); }
    bool isOpen() const override { return true; }

    std::vector<uint8_t> bytes;

private:
    IBuffer &put(uint64_t v, int n);
    bool littleEndian_;
};

} // namespace Vymora::Test
