/*
 * Turns RFB messages into bytes and bytes into lengths and requests. To frame a client message, a
 * caller first asks how many leading bytes decide its length, then hands over those bytes for the
 * total; both answers come from the same table, so they agree. The writers build on the shared
 * rectangle header and only append to the buffer, so flushing is left to the caller.
 */
#include "server/core/session/RfbWire.h"

#include "server/base/IBuffer.h"
#include "server/base/IStream.h"
#include "server/base/RfbNumbers.h"

namespace Vymora {

namespace {

// An unsigned integer of `bytes` bytes in the link's byte order.
uint32_t unsignedAt(const uint8_t *p, int bytes, bool littleEndian)
{
    // Bytes are taken from the most significant down: 01 02 reads as 258 in big-endian order and
    // as 513 in little-endian order.
    uint32_t v = 0;
    for (int i = 0; i < bytes; ++i) {
        const int index = littleEndian ? bytes - 1 - i : i;
        v = (v << 8) | p[index];
    }
    return v;
}

// A message whose length is a fixed part and a counted part: the count field is the last
// fieldBytes bytes before fieldEnd.
struct CountedLength {
    int fieldEnd;
    int fieldBytes;
    int64_t base;
    int64_t unit;
};

// Each row gives the end of the count field, its size, the fixed bytes and the bytes per item.
// SetEncodings with 3 encodings is 4 + 4 * 3 = 16 bytes.
bool countedLength(uint8_t type, CountedLength &counted)
{
    switch (type) {
    case ClientMessage::FixColourMapEntries: counted = {6, 2, 6, 6}; return true;
    case ClientMessage::SetEncodings: counted = {4, 2, 4, 4}; return true;
    case ClientMessage::ClientCutText: counted = {8, 4, 8, 1}; return true;
    default: return false;
    }
}

} // namespace

int clientLengthFieldEnd(uint8_t type)
{
    CountedLength counted{};
    return countedLength(type, counted) ? counted.fieldEnd : 0;
}

int64_t clientMessageLength(uint8_t type, const uint8_t *head, bool littleEndian)
{
    CountedLength counted{};
    if (countedLength(type, counted)) {
        // The bytes up to fieldEnd must have arrived by now. For ClientCutText the count sits in
        // bytes 4 to 7.
        const uint32_t count = unsignedAt(head + counted.fieldEnd - counted.fieldBytes, counted.fieldBytes, littleEndian);
        return counted.base + counted.unit * int64_t(count);
    }
    // These lengths include the type byte: the 10 of an update request are that byte and the 9
    // that readUpdateRequest takes.
    switch (type) {
    case ClientMessage::SetPixelFormat: return 20;
    case ClientMessage::FramebufferUpdateRequest: return 10;
    case ClientMessage::KeyEvent: return 8;
    case ClientMessage::PointerEvent: return 6;
    case ClientMessage::LanesOpened:
    case ClientMessage::PanelRate:
    case ClientMessage::Orientation:
    case ClientMessage::Backlight:
    case ClientMessage::Warmth: return 2;
    default: return -1;
    }
}

UpdateRequest readUpdateRequest(IStream &in)
{
    uint8_t incremental = 0;
    uint16_t x = 0, y = 0, w = 0, h = 0;
    in.readU8(incremental).readU16(x).readU16(y).readU16(w).readU16(h);
    UpdateRequest request;
    request.incremental = incremental != 0;
    // Rect takes top, left, bottom, right. A request with x 10, y 20, width 30 and height 40
    // becomes {20, 10, 60, 40}; the sums are made in 32 bits, so 65535 + 65535 does not wrap.
    request.rect = Rect{int32_t(y), int32_t(x), int32_t(y) + int32_t(h), int32_t(x) + int32_t(w)};
    return request;
}

void writeUpdateHeader(IBuffer &out, int count)
{
    // The count travels in 16 bits, so a larger one would lose its upper bits.
    out.writeU8(ServerMessage::FramebufferUpdate).writeU8(0).writeU16(uint16_t(count));
}

void writeRectHeader(IBuffer &out, const Rect &r, int32_t encoding)
{
    out.writeU16(uint16_t(r.left)).writeU16(uint16_t(r.top)).writeU16(uint16_t(r.width()));
    out.writeU16(uint16_t(r.height())).writeI32(encoding);
}

void writeCopyRect(IBuffer &out, const Rect &destination, int32_t sourceX, int32_t sourceY)
{
    writeRectHeader(out, destination, Encoding::CopyRect);
    out.writeU16(uint16_t(sourceX)).writeU16(uint16_t(sourceY));
}

void writeDesktopSize(IBuffer &out, int32_t width, int32_t height)
{
    // The header is the whole notice: the new size travels as the rectangle's width and height,
    // with no body after it.
    writeRectHeader(out, Rect{0, 0, height, width}, Encoding::DesktopSize);
}

void writeScreenLayout(IBuffer &out, int32_t width, int32_t height)
{
    writeRectHeader(out, Rect{0, 0, height, width}, Encoding::ScreenLayout);
    out.writeU8(1).writeU8(0).writeU16(0).writeU16(0).writeU16(0);
    out.writeU16(uint16_t(width)).writeU16(uint16_t(height));
}

void writeServerInit(IBuffer &out, int32_t width, int32_t height, const PixelFormat &format, const char *name,
                     int nameLength)
{
    out.writeU16(uint16_t(width)).writeU16(uint16_t(height));
    uint8_t wire[16];
    format.toWire(wire);
    out.writeRaw(wire, 16);
    writeLengthPrefixed(out, name, nameLength);
}

void writeLengthPrefixed(IBuffer &out, const void *data, int n)
{
    out.writeU32(uint32_t(n));
    out.writeRaw(data, n);
}

} // namespace Vymora
