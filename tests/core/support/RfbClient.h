#pragma once
#include "tests/support/Ceiling.h"

#include <array>
#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

namespace Vymora::Test {

// One rectangle of a FramebufferUpdate as a client read it.
struct WireRect {
    int x, y, w, h, encoding;
    // The id of a named tile (22, 23).
    uint64_t id = 0;
    // What followed the header (after a named tile's id): pixels, a cursor shape, a mark, a named
    // tile's JPEG, a tile-set payload without its length.
    std::vector<uint8_t> body;

    bool operator<(const WireRect &o) const
    {
        return std::tie(x, y, w, h, encoding) < std::tie(o.x, o.y, o.w, o.h, o.encoding);
    }
};

// An RFB client on a plain socket to 127.0.0.1 for the session tests: a standard (big-endian) one,
// or one of the own client protocol (little-endian). Every read waits at most timeoutMs for its
// bytes; while it waits, the client can run the test thread's Qt events, for a server that lives
// on that thread.
class RfbClient {
public:
    RfbClient(uint16_t port, bool littleEndian = false);
    ~RfbClient();
    RfbClient(const RfbClient &) = delete;
    RfbClient &operator=(const RfbClient &) = delete;

    // Version, security None and ClientInit, up to the end of ServerInit.
    bool handshake();
    // The handshake, then SetPixelFormat when pixelFormat is set, then SetEncodings.
    bool handshake(const std::vector<int32_t> &encodings);

    // Client messages. Pixels read after SetPixelFormat have its size.
    bool setPixelFormat(const std::vector<uint8_t> &format);
    bool setEncodings(const std::vector<int32_t> &encodings);
    // A FramebufferUpdateRequest, by default for the whole framebuffer ServerInit told.
    bool request(bool incremental) { return request(incremental, width, height); }
    bool request(bool incremental, int w, int h) { return request(incremental, 0, 0, w, h); }
    bool request(bool incremental, int x, int y, int w, int h);
    bool keyEvent(bool down, uint32_t keysym);
    bool pointerEvent(uint8_t buttons, uint16_t x, uint16_t y);
    bool cutText(const std::string &bytes);
    // Bytes as they are: part of a message, or one the client has no call for.
    bool send(const std::vector<uint8_t> &bytes);
    // Between hold() and release() messages are gathered and sent in one write.
    void hold() { holding = true; }
    bool release();
    // Ends hold() without sending: the gathered bytes, for the caller to send as it likes.
    std::vector<uint8_t> takeHeld();

    // Reads one FramebufferUpdate: Raw, CoRRE, CopyRect, the pseudo-rectangles, named tiles and, in
    // the own client protocol, the length-prefixed payloads of tile sets. False when none comes in
    // time or it holds a rectangle the client cannot read. Each update mark's number goes to marks.
    bool readUpdate(std::vector<WireRect> &rects, std::vector<uint32_t> *marks = nullptr);
    // Reads updates until one carries more than the update mark.
    bool readPictureUpdate(std::vector<WireRect> &rects, std::vector<uint32_t> &marks);
    // True when, for ms milliseconds, nothing but idle updates (the update mark alone) arrives;
    // counts them.
    bool onlyIdleMarksFor(int ms, std::vector<uint32_t> &marks, int &idle);
    static bool markOnly(const std::vector<WireRect> &rects);
    // The text of the next ServerCutText, passing over framebuffer updates; "<nothing>" when no
    // message comes in time, "<unexpected message>" for any other.
    std::string nextCutText();
    // Reads until the bytes read end with tail; false when they do not in time or within 1 MB.
    bool readUntil(const std::vector<uint8_t> &tail);
    bool quietFor(int ms);

    bool ok = false;
    bool little = false;
    // Sent as SetPixelFormat before SetEncodings by handshake(encodings) when not empty.
    std::vector<uint8_t> pixelFormat;
    int width = 0;
    int height = 0;
    size_t bytesPerPixel = 4;
    int timeoutMs = kWaitCeilingMs;
    // Runs the Qt events of the calling thread while a read waits.
    bool pumpEvents = false;
    // The eight tile checks of the last update mark read: x, y, width, height, crc.
    std::vector<std::array<uint32_t, 5>> lastChecks;
    // Pixels and mask of the last RichCursor shape read.
    std::vector<uint8_t> cursorBody;

private:
    bool readUpdateBody(std::vector<WireRect> &rects, std::vector<uint32_t> *marks);
    bool readBody(WireRect &r, std::vector<uint32_t> *marks);
    bool readJpeg(std::vector<uint8_t> &out);
    bool readJpegScan(std::vector<uint8_t> &out);
    uint32_t u16(const uint8_t *p) const;
    uint32_t u32(const uint8_t *p) const;
    uint64_t u64(const uint8_t *p) const;
    void put(std::vector<uint8_t> &m, uint32_t v, int bytes) const;
    // Waits until the socket is readable; false after timeoutMs.
    bool waitReadable(int ms);
    bool read(size_t n, std::vector<uint8_t> *out = nullptr);

    int fd = -1;
    bool holding = false;
    std::vector<uint8_t> held;
};

} // namespace Vymora::Test
