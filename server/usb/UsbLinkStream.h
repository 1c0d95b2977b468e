#pragma once
// The typed reader of a USB link: values are taken from the link's receive queue, most significant
// byte first until the link is switched to little-endian. Missing bytes read as zeros.
#include "server/core/IStream.h"

namespace Vymora {

class UsbLink;

class UsbLinkStream : public IStream {
public:
    explicit UsbLinkStream(UsbLink *link) : link_(link) {}
    void setLittleEndian(bool on) { littleEndian_ = on; }

    IStream &readI64(int64_t &v) override;
    IStream &readU64(uint64_t &v) override;
    IStream &readI32(int32_t &v) override;
    IStream &readU32(uint32_t &v) override;
    IStream &readI16(int16_t &v) override;
    IStream &readU16(uint16_t &v) override;
    IStream &readI8(int8_t &v) override;
    IStream &readU8(uint8_t &v) override;
    int64_t readRaw(char *data, int n) override;
    int64_t skip(int n) override;

private:
    uint64_t readValue(int width);

    UsbLink *link_;
    bool littleEndian_ = false;
};

} // namespace Vymora
