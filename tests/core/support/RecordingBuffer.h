#pragma once
#include "server/core/link/ValueBuffer.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Vymora::Test {

// An IBuffer that keeps every byte written to it, big-endian unless told otherwise.
class RecordingBuffer : public ValueBuffer {
public:
    explicit RecordingBuffer(bool littleEndian = false) : ValueBuffer(littleEndian) {}

    int writeRaw(const void *data, int n) override;
    void flush() override { ++flushes; }
    int64_t pending() const override { return int64_t(bytes.size()); }
    int64_t totalWritten() const override { return int64_t(bytes.size()); }
    bool isOpen() const override { return true; }

    // The n-byte big-endian value at at, which moves past it.
    uint64_t readBig(size_t &at, int n) const;

    std::vector<uint8_t> bytes;
    int flushes = 0;
};

} // namespace Vymora::Test
