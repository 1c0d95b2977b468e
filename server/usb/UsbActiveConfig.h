#pragma once
// The active configuration descriptor of a device, freed on destruction; null when the device is
// null or the descriptor cannot be read.
#include <libusb-1.0/libusb.h>

namespace Vymora {

class UsbActiveConfig {
public:
    explicit UsbActiveConfig(libusb_device *device);
    ~UsbActiveConfig();
    UsbActiveConfig(const UsbActiveConfig &) = delete;
    UsbActiveConfig &operator=(const UsbActiveConfig &) = delete;

    const libusb_config_descriptor *get() const { return config_; }
    const libusb_config_descriptor *operator->() const { return config_; }
    explicit operator bool() const { return config_ != nullptr; }

private:
    libusb_config_descriptor *config_ = nullptr;
};

} // namespace Vymora
