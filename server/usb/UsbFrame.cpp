/*
 * Builds and reads frames, with integers laid out byte by byte so that the machine's own byte
 * order plays no part. The frame builders go through usbFrame, which puts the header before a
 * copied payload; the hello, ping and goodbye ones only prepare that payload. An incoming header
 * must be accepted by readUsbFrameHeader before its length is used.
 */
#include "server/usb/UsbFrame.h"

#include <cstring>

namespace Vymora {

namespace {

const uint8_t magic[4] = {'V', 'Y', 'M', '2'};

// Lowest byte first: 0x0102 with width 2 is stored as 02 01.
void putLe(uint8_t *out, uint64_t value, int width)
{
    for (int i = 0; i < width; ++i)
        out[i] = uint8_t(value >> (8 * i));
}

} // namespace

void writeUsbFrameHeader(uint8_t *out, UsbFrameType type, uint32_t length)
{
    std::memcpy(out, magic, 4);
    out[4] = uint8_t(type);
    out[5] = 0;
    putLe(out + 6, 0, 2);
    putLe(out + 8, length, 4);
}

std::vector<uint8_t> usbFrame(UsbFrameType type, const uint8_t *payload, size_t length)
{
    std::vector<uint8_t> frame(usbFrameHeaderSize + length);
    writeUsbFrameHeader(frame.data(), type, uint32_t(length));
    // An empty payload may come with a null pointer, which memcpy must not get.
    if (length)
        std::memcpy(frame.data() + usbFrameHeaderSize, payload, length);
    return frame;
}

std::vector<uint8_t> usbHelloAckFrame()
{
    uint8_t payload[6];
    putLe(payload, usbProtocolVersion, 2);
    putLe(payload + 2, usbKeepaliveCapability, 4);
    return usbFrame(UsbFrameType::HelloAck, payload, sizeof payload);
}

std::vector<uint8_t> usbPingFrame(uint64_t token)
{
    uint8_t payload[8];
    putLe(payload, token, 8);
    return usbFrame(UsbFrameType::Ping, payload, sizeof payload);
}

std::vector<uint8_t> usbGoodbyeFrame(GoodbyeReason reason)
{
    const uint8_t payload = uint8_t(reason);
    return usbFrame(UsbFrameType::Goodbye, &payload, 1);
}

bool readUsbFrameHeader(const uint8_t *header, UsbFrameType &type, uint32_t &length)
{
    if (std::memcmp(header, magic, 4) != 0 || readLe16(header + 6) != 0)
        return false;
    // An unlisted type byte is not rejected, so callers must expect values outside the enum. Both
    // outputs are also set when the length is too large.
    type = UsbFrameType(header[4]);
    length = readLe32(header + 8);
    return length <= usbFrameMaxPayload;
}

const char *goodbyeWord(uint8_t reason)
{
    static const char *const words[] = {"normal", "shutdown", "timeout", "superseded", "protocol error"};
    return reason < 5 ? words[reason] : "unknown";
}

uint16_t readLe16(const uint8_t *p)
{
    return uint16_t(p[0] | p[1] << 8);
}

uint32_t readLe32(const uint8_t *p)
{
    // Widened before shifting, because p[3] << 24 as an int could reach the sign bit.
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

uint64_t readLe64(const uint8_t *p)
{
    return uint64_t(readLe32(p)) | uint64_t(readLe32(p + 4)) << 32;
}

} // namespace Vymora
