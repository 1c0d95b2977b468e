#pragma once
// The typed reader of a USB link: values are taken from the link's receive queue, most significant
// byte first until the link is switched to little-endian. Missing bytes read as zeros.
#include "server/core/link/ValueStream.h"

namespace Vymora {

class UsbLink;

class UsbLinkStream : public ValueStream {
public:
    explicit UsbLinkStream(UsbLink *link) : link_(link) {}

    int64_t readRaw(char *data, int n) override;
    int64_t skip(int n) override;

protected:
    bool fill(uint8_t *bytes, int width) override;

private:
    UsbLink *link_;
};

} // namespace Vymora
