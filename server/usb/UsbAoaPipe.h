#pragma once
// The byte pipe on the tablet's accessory interface: eight bulk reads always in flight, and a send
// queue fed into up to eight 64 KiB bulk sends. The work is done by a UsbPipeCore that every
// submitted transfer keeps alive, so a transfer completing after close gave up on it (or after this
// object is gone) still finds its pipe state and device; both go with the last completion.
#include "server/usb/IUsbPipe.h"
#include "server/usb/UsbPipeEndpoints.h"

#include <libusb-1.0/libusb.h>

#include <memory>

namespace Vymora {

class UsbPipeCore;

class UsbAoaPipe : public IUsbPipe {
public:
    // Empty for a null handle or an endpoint address of 0. From here the pipe owns the handle: it
    // releases the claimed interface and closes it.
    static std::shared_ptr<UsbAoaPipe> create(libusb_device_handle *handle, const UsbPipeEndpoints &endpoints);
    ~UsbAoaPipe() override;

    bool start() override;
    void close() override;
    bool isOpen() const override;
    int64_t write(const uint8_t *data, size_t len) override;
    int64_t writeWithoutWaiting(const uint8_t *data, size_t len) override;
    bool waitForRoom() override;
    size_t available() const override;
    int64_t read(uint8_t *dst, size_t max) override;
    size_t queuedBytes() const override;
    size_t dropUnsent() override;
    size_t maxQueue() const override;
    bool waitForDrain(int ms) override;
    void setOnReadable(std::function<void()> callback) override;
    void setOnClosed(std::function<void()> callback) override;
    void setOnError(std::function<void(int)> callback) override;

    // True once the pipe failed or was closed. Until then it is in use, also while it waits for the
    // owner to start it and while start sets it up.
    bool hasEnded() const;
    // Bytes per read transfer: whole packets, at most 64 KiB, lower under a RAW_IO limit.
    size_t readSize() const;

private:
    explicit UsbAoaPipe(std::shared_ptr<UsbPipeCore> core);

    std::shared_ptr<UsbPipeCore> core_;
};

} // namespace Vymora
