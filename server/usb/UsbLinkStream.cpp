#include "server/usb/UsbLinkStream.h"

#include "server/usb/UsbLink.h"

namespace Vymora {

uint64_t UsbLinkStream::readValue(int width)
{
    uint8_t scratch[8] = {};
    if (link_)
        link_->read(reinterpret_cast<char *>(scratch), width);
    uint64_t value = 0;
    for (int i = 0; i < width; ++i) {
        const int shift = 8 * (littleEndian_ ? i : width - 1 - i);
        value |= uint64_t(scratch[i]) << shift;
    }
    return value;
}

IStream &UsbLinkStream::readI64(int64_t &v)
{
    v = int64_t(readValue(8));
    return *this;
}

IStream &UsbLinkStream::readU64(uint64_t &v)
{
    v = readValue(8);
    return *this;
}

IStream &UsbLinkStream::readI32(int32_t &v)
{
    v = int32_t(readValue(4));
    return *this;
}

IStream &UsbLinkStream::readU32(uint32_t &v)
{
    v = uint32_t(readValue(4));
    return *this;
}

IStream &UsbLinkStream::readI16(int16_t &v)
{
    v = int16_t(readValue(2));
    return *this;
}

IStream &UsbLinkStream::readU16(uint16_t &v)
{
    v = uint16_t(readValue(2));
    return *this;
}

IStream &UsbLinkStream::readI8(int8_t &v)
{
    v = int8_t(readValue(1));
    return *this;
}

IStream &UsbLinkStream::readU8(uint8_t &v)
{
    v = uint8_t(readValue(1));
    return *this;
}

int64_t UsbLinkStream::readRaw(char *data, int n)
{
    return link_ && n >= 1 ? link_->read(data, n) : 0;
}

int64_t UsbLinkStream::skip(int n)
{
    if (!link_ || n < 1)
        return 0;
    char scratch[256];
    int64_t dropped = 0;
    while (dropped < n) {
        const int64_t got = link_->read(scratch, std::min<int64_t>(n - dropped, int64_t(sizeof scratch)));
        if (got <= 0)
            break;
        dropped += got;
    }
    return dropped;
}

} // namespace Vymora
