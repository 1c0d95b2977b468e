#pragma once
// The typed writer of a USB link: a fixed 102400-byte array, each flush one Data frame through the
// session manager. Little-endian until the link says otherwise. A flush the manager refuses would
// leave a hole in the client protocol stream, so it stops the link instead of carrying on; a stopped
// link's flushes discard their bytes.
#include "server/core/IBuffer.h"

#include <memory>

namespace Vymora {

class UsbLink;
class UsbLinkBond;

class UsbLinkBuffer : public IBuffer {
public:
    static constexpr int capacity = 102400;

    UsbLinkBuffer(UsbLink *link, std::shared_ptr<UsbLinkBond> bond) : link_(link), bond_(std::move(bond)) {}
    void setLittleEndian(bool on) { littleEndian_ = on; }
    bool isLittleEndian() const { return littleEndian_; }
    // After abort: flushes discard their bytes.
    void forgetManager() { bond_.reset(); }

    IBuffer &writeI64(int64_t v) override { return writeU64(uint64_t(v)); }
    IBuffer &writeU64(uint64_t v) override { return writeValue(v, 8); }
    IBuffer &writeI32(int32_t v) override { return writeU32(uint32_t(v)); }
    IBuffer &writeU32(uint32_t v) override { return writeValue(v, 4); }
    IBuffer &writeI16(int16_t v) override { return writeU16(uint16_t(v)); }
    IBuffer &writeU16(uint16_t v) override { return writeValue(v, 2); }
    IBuffer &writeI8(int8_t v) override { return writeU8(uint8_t(v)); }
    IBuffer &writeU8(uint8_t v) override { return writeValue(v, 1); }
    int writeRaw(const void *data, int n) override;
    void flush() override;
    int64_t pending() const override { return pending_; }
    int64_t totalWritten() const override { return flushed_ + pending_; }
    bool isOpen() const override;

private:
    IBuffer &writeValue(uint64_t v, int width);

    UsbLink *link_;
    std::shared_ptr<UsbLinkBond> bond_;
    char bytes_[capacity];
    int64_t pending_ = 0;
    int64_t flushed_ = 0;
    bool littleEndian_ = true;
};

} // namespace Vymora
