#pragma once
// The "VYM2" framing on the USB byte stream: a 12-byte little-endian header (magic, type, a spare
// byte, 16 reserved bits that must be 0, the payload length) and the payload.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace Vymora {

enum class UsbFrameType : uint8_t {
    Hello = 1,
    Data = 2,
    Ping = 3,
    Goodbye = 4,
    HelloAck = 0x81,
    Pong = 0x83,
    SessionError = 0xFF,
};

enum class GoodbyeReason : uint8_t {
    Normal = 0,
    Shutdown = 1,
    Timeout = 2,
    Superseded = 3,
    ProtocolError = 4,
};

constexpr size_t usbFrameHeaderSize = 12;
constexpr uint32_t usbFrameMaxPayload = 0x800000;
constexpr uint16_t usbProtocolVersion = 2;
constexpr uint32_t usbKeepaliveCapability = 1;

// The header of a frame with length payload bytes, written at out.
void writeUsbFrameHeader(uint8_t *out, UsbFrameType type, uint32_t length);
// A whole frame.
std::vector<uint8_t> usbFrame(UsbFrameType type, const uint8_t *payload, size_t length);
std::vector<uint8_t> usbHelloAckFrame();
std::vector<uint8_t> usbPingFrame(uint64_t token);
std::vector<uint8_t> usbGoodbyeFrame(GoodbyeReason reason);

// True when the 12 bytes at header are a valid header: magic, reserved 0, length within the limit.
bool readUsbFrameHeader(const uint8_t *header, UsbFrameType &type, uint32_t &length);

// The word the log prints for a Goodbye reason.
const char *goodbyeWord(uint8_t reason);

uint16_t readLe16(const uint8_t *p);
uint32_t readLe32(const uint8_t *p);
uint64_t readLe64(const uint8_t *p);

} // namespace Vymora
