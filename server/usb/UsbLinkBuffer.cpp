#include "server/usb/UsbLinkBuffer.h"

#include "server/usb/UsbLink.h"
#include "server/usb/UsbLinkBond.h"
#include "server/usb/UsbSessionManager.h"

#include <cstring>

namespace Vymora {

int UsbLinkBuffer::writeRaw(const void *data, int n)
{
    if (n <= 0)
        return 0;
    const char *from = static_cast<const char *>(data);
    int64_t left = n;
    while (left > 0) {
        if (pending_ == capacity)
            flush();
        const int64_t take = std::min<int64_t>(left, capacity - pending_);
        std::memcpy(bytes_ + pending_, from, size_t(take));
        pending_ += take;
        from += take;
        left -= take;
    }
    return n;
}

void UsbLinkBuffer::flush()
{
    if (pending_ == 0)
        return;
    const int64_t n = pending_;
    pending_ = 0;
    flushed_ += n;
    // A stopped link carries nothing more. After a refused flush the stream already has a hole, and
    // every further flush of the update being written would wait out the full queue again.
    if (!link_->isConnected())
        return;
    UsbLinkBond::Use manager(bond_.get());
    if (!manager)
        return;
    if (manager->sendData(reinterpret_cast<const uint8_t *>(bytes_), n) < 0)
        link_->close();
}

bool UsbLinkBuffer::isOpen() const
{
    UsbLinkBond::Use manager(bond_.get());
    return manager && manager->sessionOpen();
}

} // namespace Vymora
