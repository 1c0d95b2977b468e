// The byte layouts of the RFB link on a recording buffer, in both byte orders.
#include "server/base/IStream.h"
#include "server/base/RfbNumbers.h"
#include "server/core/session/RfbWire.h"
#include "tests/core/support/RecordingBuffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

using namespace Vymora;
using Vymora::Test::RecordingBuffer;

namespace {

using Bytes = std::vector<uint8_t>;

// Reads the given bytes, big-endian unless told otherwise; values past the end read as 0.
class ByteStream : public IStream {
public:
    ByteStream(Bytes bytes, bool littleEndian) : bytes(std::move(bytes)), little(littleEndian) {}

    IStream &readI64(int64_t &v) override { return take(v); }
    IStream &readU64(uint64_t &v) override { return take(v); }
    IStream &readI32(int32_t &v) override { return take(v); }
    IStream &readU32(uint32_t &v) override { return take(v); }
    IStream &readI16(int16_t &v) override { return take(v); }
    IStream &readU16(uint16_t &v) override { return take(v); }
    IStream &readI8(int8_t &v) override { return take(v); }
    IStream &readU8(uint8_t &v) override { return take(v); }
    int64_t readRaw(char *data, int n) override
    {
        // The count is clamped to what is left, and a negative n becomes 0. Once at has passed the
        // end, the unsigned difference wraps and turns negative as an int, so the outer max yields
        // 0 again.
        const int got = std::max(0, std::min(n, int(bytes.size() - at)));
        std::memcpy(data, bytes.data() + at, size_t(got));
        at += size_t(got);
        return got;
    }
    int64_t skip(int n) override
    {
        // Skipping is a read into a scratch buffer, so it has the same clamping and return value
        // as readRaw. The size is clamped here too, because a negative n would otherwise become a
        // huge vector size.
        std::vector<char> dropped(size_t(std::max(n, 0)));
        return readRaw(dropped.data(), n);
    }

private:
    // Assembles a value of sizeof(T) bytes for the fixed-width readers above. Byte i is shifted by
    // 8 * i in little-endian order and by 8 * (n - 1 - i) in big-endian order: {2, 0x58} read
    // big-endian gives 0x0258 = 600, and {0x20, 3} read little-endian gives 0x0320 = 800.
    template <class T> IStream &take(T &v)
    {
        uint64_t u = 0;
        const size_t n = sizeof(T);
        // A value is taken whole or not at all: if only some of its bytes remain, none of them are
        // used.
        if (at + n <= bytes.size())
            for (size_t i = 0; i < n; ++i)
                u |= uint64_t(bytes[at + i]) << (8 * (little ? i : n - 1 - i));
        // The position moves on even when the value did not fit, so after one short read the later
        // ones give 0 as well.
        at += n;
        v = T(u);
        return *this;
    }

    Bytes bytes;
    bool little;
    // Index of the next unread byte; it can grow beyond bytes.size().
    size_t at = 0;
};

PixelFormat rgb565()
{
    return trueColourFormat(16, 16, 31, 63, 31, 11, 5, 0);
}

} // namespace

// Each writer runs on its own recording buffer and the whole output is compared, so a missing,
// extra or misplaced byte fails the case.
TEST(RfbWire, ServerMessageLayouts)
{
    struct Case {
        const char *name;
        // The writer is not told the byte order. It comes from the buffer, which is why the same
        // call can appear twice with different expected bytes.
        std::function<void(IBuffer &)> write;
        bool little;
        Bytes bytes;
    };
    // Multi-byte fields follow the buffer's order: width 300 is 1 * 256 + 44, so {1, 44} in
    // big-endian. Coordinates keep their low 16 bits: -1 becomes FF FF, 65536 becomes 0 0 and
    // 65537 becomes 0 1. In the screen layout the 1 after the encoding stays in front in both
    // orders, as a single byte does.
    const Case cases[] = {
        {"update header", [](IBuffer &out) { writeUpdateHeader(out, 0x0102); }, false, {0, 0, 1, 2}},
        {"update header, own protocol", [](IBuffer &out) { writeUpdateHeader(out, 0x0102); }, true, {0, 0, 2, 1}},
        {"rect header", [](IBuffer &out) { writeRectHeader(out, Rect::fromXywh(1, 2, 300, 4), Encoding::Hextile); },
         false, {0, 1, 0, 2, 1, 44, 0, 4, 0, 0, 0, 5}},
        {"rect header of a pseudo-encoding",
         [](IBuffer &out) { writeRectHeader(out, Rect{}, Encoding::UpdateMark); }, true,
         {0, 0, 0, 0, 0, 0, 0, 0, 0xA2, 0xFE, 0xFF, 0xFF}},
        {"rect header past 16 bits", [](IBuffer &out) { writeRectHeader(out, Rect::fromXywh(-1, 65536, 65537, 0), 0); },
         false, {0xFF, 0xFF, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0}},
        {"CopyRect", [](IBuffer &out) { writeCopyRect(out, Rect::fromXywh(16, 32, 8, 2), 260, 3); }, false,
         {0, 16, 0, 32, 0, 8, 0, 2, 0, 0, 0, 1, 1, 4, 0, 3}},
        {"DesktopSize", [](IBuffer &out) { writeDesktopSize(out, 1024, 768); }, false,
         {0, 0, 0, 0, 4, 0, 3, 0, 0xFF, 0xFF, 0xFF, 0x21}},
        {"screen layout", [](IBuffer &out) { writeScreenLayout(out, 1024, 768); }, false,
         {0, 0, 0, 0, 4, 0, 3, 0, 0xFF, 0xFF, 0xFF, 0x22, 1, 0, 0, 0, 0, 0, 0, 0, 4, 0, 3, 0}},
        {"screen layout, own protocol", [](IBuffer &out) { writeScreenLayout(out, 1024, 768); }, true,
         {0, 0, 0, 0, 0, 4, 0, 3, 0x22, 0xFF, 0xFF, 0xFF, 1, 0, 0, 0, 0, 0, 0, 0, 0, 4, 0, 3}},
        {"length-prefixed", [](IBuffer &out) { writeLengthPrefixed(out, "abc", 3); }, false, {0, 0, 0, 3, 'a', 'b', 'c'}},
        {"length-prefixed, own protocol", [](IBuffer &out) { writeLengthPrefixed(out, "abc", 3); }, true,
         {3, 0, 0, 0, 'a', 'b', 'c'}},
        {"length-prefixed, empty", [](IBuffer &out) { writeLengthPrefixed(out, "", 0); }, false, {0, 0, 0, 0}},
        // The maxima of the pixel format stay big-endian in the own protocol.
        {"ServerInit", [](IBuffer &out) { writeServerInit(out, 800, 600, nativePixelFormat(), "Vymora", 6); }, false,
         {3, 0x20, 2, 0x58, 32, 24, 0, 1, 0, 255, 0, 255, 0, 255, 16, 8, 0, 0, 0, 0, 0, 0, 0, 6,
          'V', 'y', 'm', 'o', 'r', 'a'}},
        {"ServerInit, own protocol", [](IBuffer &out) { writeServerInit(out, 800, 600, rgb565(), "Vy", 2); }, true,
         {0x20, 3, 0x58, 2, 16, 16, 0, 1, 0, 31, 0, 63, 0, 31, 11, 5, 0, 0, 0, 0, 2, 0, 0, 0, 'V', 'y'}},
    };
    for (const Case &c : cases) {
        RecordingBuffer out(c.little);
        c.write(out);
        EXPECT_EQ(out.bytes, c.bytes) << c.name;
    }
}

// Checks the two steps of finding a message's length: how many leading bytes must be present
// before the length can be told, then the total length worked out from them.
TEST(RfbWire, ClientMessageLengths)
{
    struct Case {
        const char *name;
        uint8_t type;
        // The message from its type byte up to the end of its length field, so its size equals
        // fieldEnd. It is empty where the type alone decides the length.
        Bytes head;
        bool little;
        int fieldEnd;
        // Total length including the type byte, or -1 for an unknown type.
        int64_t length;
    };
    // Variable lengths are a fixed part plus count times item size: two colour map entries give 6
    // + 2 * 6 = 18. The count bytes {1, 0} mean 256 encodings in big-endian, 4 + 4 * 256 = 1028
    // bytes, but one encoding in little-endian, 8 bytes.
    const Case cases[] = {
        {"SetPixelFormat", ClientMessage::SetPixelFormat, {}, false, 0, 20},
        {"FixColourMapEntries", ClientMessage::FixColourMapEntries, {1, 0, 0, 0, 0, 2}, false, 6, 18},
        {"FixColourMapEntries, own protocol", ClientMessage::FixColourMapEntries, {1, 0, 0, 0, 2, 0}, true, 6, 18},
        {"SetEncodings", ClientMessage::SetEncodings, {2, 0, 1, 0}, false, 4, 4 + 4 * 256},
        {"SetEncodings, own protocol", ClientMessage::SetEncodings, {2, 0, 1, 0}, true, 4, 8},
        {"SetEncodings of none", ClientMessage::SetEncodings, {2, 0, 0, 0}, false, 4, 4},
        {"FramebufferUpdateRequest", ClientMessage::FramebufferUpdateRequest, {}, false, 0, 10},
        {"KeyEvent", ClientMessage::KeyEvent, {}, false, 0, 8},
        {"PointerEvent", ClientMessage::PointerEvent, {}, false, 0, 6},
        {"ClientCutText", ClientMessage::ClientCutText, {6, 0, 0, 0, 0, 0, 1, 2}, false, 8, 8 + 258},
        {"ClientCutText, own protocol", ClientMessage::ClientCutText, {6, 0, 0, 0, 2, 1, 0, 0}, true, 8, 8 + 258},
        // An unsigned 32-bit length, summed in 64 bits.
        {"ClientCutText of 4 GB", ClientMessage::ClientCutText, {6, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}, false, 8,
         8 + int64_t(0xFFFFFFFF)},
        {"lanes opened", ClientMessage::LanesOpened, {}, true, 0, 2},
        {"panel rate", ClientMessage::PanelRate, {}, true, 0, 2},
        {"orientation", ClientMessage::Orientation, {}, true, 0, 2},
        {"backlight", ClientMessage::Backlight, {}, true, 0, 2},
        {"warmth", ClientMessage::Warmth, {}, true, 0, 2},
        {"unknown below the own types", 7, {}, false, 0, -1},
        {"unknown above them", 255, {}, false, 0, -1},
        {"unknown just below them", 249, {}, false, 0, -1},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(clientLengthFieldEnd(c.type), c.fieldEnd) << c.name;
        // For an empty head, data() may be null, so the types with fieldEnd 0 must get their
        // length without reading the head.
        EXPECT_EQ(clientMessageLength(c.type, c.head.data(), c.little), c.length) << c.name;
    }
}

TEST(RfbWire, UpdateRequest)
{
    struct Case {
        const char *name;
        // The message after its type byte: the flag, then x, y, width and height in 16 bits each.
        // That is 9 bytes, one less than the length of 10 expected above.
        Bytes body;
        bool little;
        bool incremental;
        Rect rect;
    };
    // Rect's braces take top, left, bottom, right, while the wire has x before y. In the own
    // protocol case x = 16, y = 32, width = 800 and height = 600 become Rect{32, 16, 632, 816}.
    const Case cases[] = {
        {"full", {0, 0, 0, 0, 0, 3, 0x20, 2, 0x58}, false, false, Rect{0, 0, 600, 800}},
        {"incremental, own protocol", {1, 0x10, 0, 0x20, 0, 0x20, 3, 0x58, 2}, true, true, Rect{32, 16, 632, 816}},
        {"any non-zero flag", {7, 0, 1, 0, 2, 0, 3, 0, 4}, false, true, Rect::fromXywh(1, 2, 3, 4)},
        // Past 65535 in 32 bits, as the client asked.
        {"reaching past 16 bits", {0, 0xFF, 0xFF, 0, 0, 0xFF, 0xFF, 0, 1}, false, false,
         Rect{0, 65535, 1, 65535 + 65535}},
    };
    for (const Case &c : cases) {
        ByteStream in(c.body, c.little);
        const UpdateRequest request = readUpdateRequest(in);
        EXPECT_EQ(request.incremental, c.incremental) << c.name;
        EXPECT_EQ(request.rect, c.rect) << c.name;
    }
}

// Checks both directions of the 16-byte form. No byte order is passed in, and the maxima have
// their high byte first: 1023 is {3, 255}.
TEST(RfbWire, PixelFormatWireForm)
{
    struct Case {
        const char *name;
        PixelFormat format;
        Bytes bytes;
    };
    // Only the first and last padding bytes are set, to different values, so a swapped or dropped
    // byte shows up in the last three wire bytes {1, 0, 3}.
    PixelFormat padded = nativePixelFormat();
    padded.padding[0] = 1;
    padded.padding[2] = 3;
    PixelFormat palette = trueColourFormat(8, 8, 7, 7, 3, 5, 2, 0);
    // Clearing the flag changes only the fourth wire byte; the maxima and shifts are still
    // expected to be carried along.
    palette.trueColour = 0;
    const Case cases[] = {
        {"native", nativePixelFormat(), {32, 24, 0, 1, 0, 255, 0, 255, 0, 255, 16, 8, 0, 0, 0, 0}},
        {"RGB565 big-endian", trueColourFormat(16, 16, 31, 63, 31, 11, 5, 0, true),
         {16, 16, 1, 1, 0, 31, 0, 63, 0, 31, 11, 5, 0, 0, 0, 0}},
        {"maxima above 255", trueColourFormat(32, 30, 1023, 1023, 1023, 20, 10, 0),
         {32, 30, 0, 1, 3, 255, 3, 255, 3, 255, 20, 10, 0, 0, 0, 0}},
        {"red only", trueColourFormat(8, 8, 255, 0, 0, 0, 0, 0), {8, 8, 0, 1, 0, 255, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"palette", palette, {8, 8, 0, 0, 0, 7, 0, 7, 0, 3, 5, 2, 0, 0, 0, 0}},
        {"padding kept", padded, {32, 24, 0, 1, 0, 255, 0, 255, 0, 255, 16, 8, 0, 1, 0, 3}},
    };
    for (const Case &c : cases) {
        // Left uninitialised: toWire has to fill all 16 bytes, padding included, for the
        // comparison to hold.
        uint8_t wire[16];
        c.format.toWire(wire);
        EXPECT_EQ(Bytes(wire, wire + 16), c.bytes) << c.name;
        // Parses the expected bytes rather than the ones just written, so an error in toWire
        // cannot hide a matching one in fromWire.
        const PixelFormat back = PixelFormat::fromWire(c.bytes.data());
        EXPECT_EQ(back, c.format) << c.name;
        // Compares the padding by itself, so the check does not depend on whether format equality
        // covers it.
        EXPECT_EQ(std::memcmp(back.padding, c.format.padding, 3), 0) << c.name;
    }
}
