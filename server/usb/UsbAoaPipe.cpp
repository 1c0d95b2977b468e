#include "server/usb/UsbAoaPipe.h"

#include "server/usb/UsbPipeCore.h"

namespace Vymora {

std::shared_ptr<UsbAoaPipe> UsbAoaPipe::create(libusb_device_handle *handle, const UsbPipeEndpoints &endpoints)
{
    if (!handle || endpoints.inEndpoint == 0 || endpoints.outEndpoint == 0)
        return nullptr;
    return std::shared_ptr<UsbAoaPipe>(new UsbAoaPipe(std::make_shared<UsbPipeCore>(handle, endpoints)));
}

UsbAoaPipe::UsbAoaPipe(std::shared_ptr<UsbPipeCore> core) : core_(std::move(core)) {}

UsbAoaPipe::~UsbAoaPipe()
{
    core_->close();
    core_->clearCallbacks();
}

bool UsbAoaPipe::start() { return core_->start(); }
void UsbAoaPipe::close() { core_->close(); }
bool UsbAoaPipe::isOpen() const { return core_->isOpen(); }
bool UsbAoaPipe::hasEnded() const { return core_->hasEnded(); }
int64_t UsbAoaPipe::write(const uint8_t *data, size_t len) { return core_->write(data, len, true); }
int64_t UsbAoaPipe::writeWithoutWaiting(const uint8_t *data, size_t len)
{
    return core_->write(data, len, false);
}
bool UsbAoaPipe::waitForRoom() { return core_->waitForRoom(); }
size_t UsbAoaPipe::available() const { return core_->available(); }
int64_t UsbAoaPipe::read(uint8_t *dst, size_t max) { return core_->read(dst, max); }
size_t UsbAoaPipe::queuedBytes() const { return core_->queuedBytes(); }
size_t UsbAoaPipe::dropUnsent() { return core_->dropUnsent(); }
size_t UsbAoaPipe::maxQueue() const { return UsbPipeCore::queueLimit; }
bool UsbAoaPipe::waitForDrain(int ms) { return core_->waitForDrain(ms); }
void UsbAoaPipe::setOnReadable(std::function<void()> callback) { core_->setOnReadable(std::move(callback)); }
void UsbAoaPipe::setOnClosed(std::function<void()> callback) { core_->setOnClosed(std::move(callback)); }
void UsbAoaPipe::setOnError(std::function<void(int)> callback) { core_->setOnError(std::move(callback)); }
size_t UsbAoaPipe::readSize() const { return core_->readSize(); }

} // namespace Vymora
