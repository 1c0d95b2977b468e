#pragma once
// The typed writer of a USB link: a fixed 102400-byte array, each flush one Data frame through the
// session manager. Little-endian until the link says otherwise. A flush the manager refuses would
// leave a hole in the client protocol stream, so it stops the link instead of carrying on; a stopped
// link's flushes discard their bytes.
#include "server/core/link/ValueBuffer.h"

#include <memory>

namespace Vymora {

class UsbLink;
class UsbLinkBond;

class UsbLinkBuffer : public ValueBuffer {
public:
    static constexpr int capacity = 102400;

    UsbLinkBuffer(UsbLink *link, std::shared_ptr<UsbLinkBond> bond)
        : ValueBuffer(true), link_(link), bond_(std::move(bond))
    {
    }
    // After abort: flushes discard their bytes.
    void forgetManager() { bond_.reset(); }

    int writeRaw(const void *data, int n) override;
    void flush() override;
    int64_t pending() const override { return pending_; }
    int64_t totalWritten() const override { return flushed_ + pending_; }
    bool isOpen() const override;

private:
    UsbLink *link_;
    std::shared_ptr<UsbLinkBond> bond_;
    char bytes_[capacity];
    int64_t pending_ = 0;
    int64_t flushed_ = 0;
};

} // namespace Vymora
