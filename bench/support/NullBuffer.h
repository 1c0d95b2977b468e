#pragma once
// An IBuffer that takes no bytes, for encoders whose tile sets never write to the link.
#include "server/base/IBuffer.h"

namespace Vymora {
namespace Bench {

class NullBuffer : public IBuffer {
public:
    IBuffer &writeI64(int64_t) override { return *this; }
    IBuffer &writeU64(uint64_t) override { return *this; }
    IBuffer &writeI32(int32_t) override { return *this; }
    IBuffer &writeU32(uint32_t) override { return *this; }
    IBuffer &writeI16(int16_t) override { return *this; }
    IBuffer &writeU16(uint16_t) override { return *this; }
    IBuffer &writeI8(int8_t) override { return *this; }
    IBuffer &writeU8(uint8_t) override { return *this; }
    int writeRaw(const void *, int n) override { return n > 0 ? n : 0; }
    void flush() override {}
    int64_t pending() const override { return 0; }
    int64_t totalWritten() const override { return 0; }
    bool isOpen() const override { return true; }
};

} // namespace Bench
} // namespace Vymora
