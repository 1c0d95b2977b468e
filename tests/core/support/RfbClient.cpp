/*
 * Speaks the client side of RFB with blocking calls, so that a test reads like a script. Messages
 * are built with put() and leave through send(), which queues them while hold() is in force.
 * Incoming data passes through read(), which takes exactly the bytes asked for and buffers nothing
 * beyond them, so each parser must consume its message to the last byte or the next one starts in
 * the wrong place. The byte order chosen at construction governs the numbers both ways and also
 * decides which payloads carry a length.
 */
#include "tests/core/support/RfbClient.h"

#include "server/base/RfbNumbers.h"

#include <QCoreApplication>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

namespace Vymora::Test {

namespace {

using Clock = std::chrono::steady_clock;

// How long one wait for the socket lasts while the thread's events run in between.
constexpr int kPumpSliceMs = 5;

// Never negative, because poll() takes a negative time-out as waiting without end.
int msLeft(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? int(left) : 0;
}

} // namespace

RfbClient::RfbClient(uint16_t port, bool littleEndian) : little(littleEndian)
{
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ok = ::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0;
}

RfbClient::~RfbClient()
{
    ::close(fd);
}

// Expects a server that offers exactly one security type: the 2 bytes read are the count and that
// type. The 24 bytes of ServerInit end in the name's length at offset 20, and the last read
// removes the name so that the next read starts at a server message.
bool RfbClient::handshake()
{
    std::vector<uint8_t> init;
    if (!read(12) || !send({'R', 'F', 'B', ' ', '0', '0', '3', '.', '0', '0', '8', '\n'}) || !read(2) ||
        !send({SecurityType::NoAuthentication}) || !read(4) || !send({1}) || !read(24, &init))
        return false;
    width = int(u16(&init[0]));
    height = int(u16(&init[2]));
    return read(u32(&init[20]));
}

bool RfbClient::handshake(const std::vector<int32_t> &encodings)
{
    if (!handshake())
        return false;
    if (!pixelFormat.empty() && !setPixelFormat(pixelFormat))
        return false;
    return setEncodings(encodings);
}

bool RfbClient::setPixelFormat(const std::vector<uint8_t> &format)
{
    std::vector<uint8_t> m = {ClientMessage::SetPixelFormat, 0, 0, 0};
    m.insert(m.end(), format.begin(), format.end());
    // The format's first byte is bits per pixel, so 32 gives 4 bytes. The format must not be
    // empty, and readBody() sizes pixel data by this value from here on.
    bytesPerPixel = format[0] / 8;
    return send(m);
}

bool RfbClient::setEncodings(const std::vector<int32_t> &encodings)
{
    std::vector<uint8_t> m = {ClientMessage::SetEncodings, 0};
    put(m, uint32_t(encodings.size()), 2);
    for (int32_t e : encodings)
        put(m, uint32_t(e), 4);
    return send(m);
}

bool RfbClient::request(bool incremental, int x, int y, int w, int h)
{
    std::vector<uint8_t> m = {ClientMessage::FramebufferUpdateRequest, uint8_t(incremental)};
    for (int v : {x, y, w, h})
        put(m, uint32_t(v), 2);
    return send(m);
}

bool RfbClient::keyEvent(bool down, uint32_t keysym)
{
    std::vector<uint8_t> m = {ClientMessage::KeyEvent, uint8_t(down), 0, 0};
    put(m, keysym, 4);
    return send(m);
}

bool RfbClient::pointerEvent(uint8_t buttons, uint16_t x, uint16_t y)
{
    std::vector<uint8_t> m = {ClientMessage::PointerEvent, buttons};
    put(m, x, 2);
    put(m, y, 2);
    return send(m);
}

bool RfbClient::cutText(const std::string &bytes)
{
    std::vector<uint8_t> m = {ClientMessage::ClientCutText, 0, 0, 0};
    put(m, uint32_t(bytes.size()), 4);
    m.insert(m.end(), bytes.begin(), bytes.end());
    return send(m);
}

bool RfbClient::release()
{
    // takeHeld() ends the holding before send() runs; otherwise send() would only queue the bytes
    // again.
    return send(takeHeld());
}

std::vector<uint8_t> RfbClient::takeHeld()
{
    holding = false;
    std::vector<uint8_t> all;
    all.swap(held);
    return all;
}

// rects is replaced with each update, while marks only grows, so one list can span several
// updates.
bool RfbClient::readUpdate(std::vector<WireRect> &rects, std::vector<uint32_t> *marks)
{
    rects.clear();
    std::vector<uint8_t> type;
    if (!read(1, &type) || type[0] != ServerMessage::FramebufferUpdate)
        return false;
    return readUpdateBody(rects, marks);
}

bool RfbClient::readUpdateBody(std::vector<WireRect> &rects, std::vector<uint32_t> *marks)
{
    std::vector<uint8_t> head;
    if (!read(3, &head))
        return false;
    // The first of the 3 bytes is padding; the rectangle count follows it.
    const int count = int(u16(&head[1]));
    for (int i = 0; i < count; ++i) {
        std::vector<uint8_t> h;
        if (!read(12, &h))
            return false;
        WireRect r{int(u16(&h[0])), int(u16(&h[2])), int(u16(&h[4])), int(u16(&h[6])), int32_t(u32(&h[8])), 0, {}};
        if (!readBody(r, marks))
            return false;
        rects.push_back(std::move(r));
    }
    return true;
}

// Works out the body's length from the encoding and the rectangle's size. A wrong length would
// make the next rectangle's header start in the middle of this body.
bool RfbClient::readBody(WireRect &r, std::vector<uint32_t> *marks)
{
    const size_t area = size_t(r.w) * size_t(r.h);
    std::vector<uint8_t> field;
    switch (r.encoding) {
    case Encoding::Raw: return read(area * bytesPerPixel, &r.body);
    case Encoding::CopyRect: return read(4, &r.body);
    case Encoding::CoRRE: {
        if (!read(4, &field))
            return false;
        // One background pixel, then a pixel and 4 position bytes for each subrectangle: 3 of them
        // at 4 bytes per pixel make 4 + 3 x 8 = 28 bytes. The count itself is not kept in the
        // body.
        return read(bytesPerPixel + size_t(u32(field.data())) * (bytesPerPixel + 4), &r.body);
    }
    case Encoding::RichCursor:
        // The mask has one bit per pixel with each row padded to whole bytes: a 10 x 3 cursor at 4
        // bytes per pixel is 120 bytes of pixels and 2 x 3 = 6 of mask.
        if (!read(area * bytesPerPixel + size_t((r.w + 7) / 8) * size_t(r.h), &r.body))
            return false;
        cursorBody = r.body;
        return true;
    // Always 4 bytes a pixel, whatever pixel format the client set.
    case Encoding::CursorWithAlpha: return read(4 + area * 4, &r.body);
    case Encoding::ScreenLayout: return read(12, &r.body);
    case Encoding::DesktopSize:
    case Encoding::PointerPos: return true;
    case Encoding::UpdateMark:
        // 6 bytes with the mark's number at offset 2, then 8 checks of 12 bytes: 6 + 96 = 102.
        if (!read(102, &r.body))
            return false;
        if (marks)
            marks->push_back(u32(&r.body[2]));
        lastChecks.clear();
        for (size_t at = 6; at < r.body.size(); at += 12)
            lastChecks.push_back({u16(&r.body[at]), u16(&r.body[at + 2]), u16(&r.body[at + 4]), u16(&r.body[at + 6]),
                                  u32(&r.body[at + 8])});
        return true;
    case Encoding::NamedTile:
    case Encoding::NewNamedTile:
        if (!read(8, &field))
            return false;
        r.id = u64(field.data());
        // A NamedTile is only the id; a NewNamedTile goes on to carry the picture.
        if (r.encoding == Encoding::NamedTile)
            return true;
        // Standard clients get no length before the JPEG: it is walked to its end marker.
        if (!little)
            return readJpeg(r.body);
        return read(4, &field) && read(u32(field.data()), &r.body);
    default:
        // Only the own client protocol tells a tile set's payload length.
        return little && read(4, &field) && read(u32(field.data()), &r.body);
    }
}

// Markers with a length are skipped whole; after the start of scan, entropy-coded bytes run to the
// next marker that is neither a stuffed 0xFF nor a restart, which must be the end.
bool RfbClient::readJpeg(std::vector<uint8_t> &out)
{
    out.clear();
    std::vector<uint8_t> b;
    if (!read(2, &b) || b[0] != 0xFF || b[1] != 0xD8)
        return false;
    out = b;
    for (;;) {
        if (!read(1, &b) || b[0] != 0xFF)
            return false;
        out.push_back(b[0]);
        // A marker may be preceded by extra 0xFF fill bytes, so the first other byte is its code.
        do {
            if (!read(1, &b))
                return false;
            out.push_back(b[0]);
        } while (b[0] == 0xFF);
        if (b[0] == 0xD9)
            return true;
        const uint8_t marker = b[0];
        if (!read(2, &b))
            return false;
        out.insert(out.end(), b.begin(), b.end());
        const size_t length = size_t(b[0]) << 8 | b[1];
        // The length counts its own 2 bytes: 16 means 14 more to read. Below 2 the subtraction
        // would wrap round to a huge size.
        if (length < 2 || !read(length - 2, &b))
            return false;
        out.insert(out.end(), b.begin(), b.end());
        if (marker == 0xDA)
            return readJpegScan(out);
    }
}

bool RfbClient::readJpegScan(std::vector<uint8_t> &out)
{
    std::vector<uint8_t> b;
    for (;;) {
        // Read singly because the scan has no length, and bytes taken beyond the end marker would
        // be missing from the next rectangle.
        if (!read(1, &b))
            return false;
        out.push_back(b[0]);
        if (b[0] != 0xFF)
            continue;
        if (!read(1, &b))
            return false;
        out.push_back(b[0]);
        if (b[0] != 0x00 && (b[0] < 0xD0 || b[0] > 0xD7))
            return b[0] == 0xD9;
    }
}

bool RfbClient::markOnly(const std::vector<WireRect> &rects)
{
    return rects.size() == 1 && rects[0].encoding == Encoding::UpdateMark;
}

// The numbers of skipped idle marks land in marks too. Each update gets a fresh time-out, so the
// whole call can last longer than timeoutMs while idle marks keep coming.
bool RfbClient::readPictureUpdate(std::vector<WireRect> &rects, std::vector<uint32_t> &marks)
{
    do {
        if (!readUpdate(rects, &marks))
            return false;
    } while (markOnly(rects));
    return true;
}

// Adds to idle without resetting it. An update that has begun to arrive is read to its end, even
// past the ms milliseconds.
bool RfbClient::onlyIdleMarksFor(int ms, std::vector<uint32_t> &marks, int &idle)
{
    const Clock::time_point end = Clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        const int left = msLeft(end);
        if (left <= 0 || !waitReadable(left))
            return true;
        std::vector<WireRect> rects;
        if (!readUpdate(rects, &marks) || !markOnly(rects))
            return false;
        ++idle;
    }
}

std::string RfbClient::nextCutText()
{
    for (;;) {
        std::vector<uint8_t> type;
        if (!read(1, &type))
            return "<nothing>";
        if (type[0] == ServerMessage::ServerCutText) {
            std::vector<uint8_t> head, text;
            if (!read(7, &head) || !read(u32(&head[3]), &text))
                return "<nothing>";
            return std::string(text.begin(), text.end());
        }
        std::vector<WireRect> rects;
        // The type byte is already consumed here, hence the body reader rather than readUpdate().
        if (type[0] != ServerMessage::FramebufferUpdate || !readUpdateBody(rects, nullptr))
            return "<unexpected message>";
    }
}

// Compares the last bytes seen after each new one and stops right at the match, leaving whatever
// follows in the socket. An empty tail matches after the first byte.
bool RfbClient::readUntil(const std::vector<uint8_t> &tail)
{
    std::vector<uint8_t> seen, next;
    while (seen.size() < (1u << 20) && read(1, &next)) {
        seen.push_back(next[0]);
        if (seen.size() >= tail.size() && std::equal(tail.begin(), tail.end(), seen.end() - long(tail.size())))
            return true;
    }
    return false;
}

// A connection closed by the server also makes the socket readable, so it does not count as quiet.
bool RfbClient::quietFor(int ms)
{
    return !waitReadable(ms);
}

uint32_t RfbClient::u16(const uint8_t *p) const
{
    return little ? uint32_t(p[1]) << 8 | p[0] : uint32_t(p[0]) << 8 | p[1];
}

uint32_t RfbClient::u32(const uint8_t *p) const
{
    // Joins two 16-bit halves, the later one being the high half in little-endian order. Bytes 01
    // 02 03 04 give 0x04030201 there and 0x01020304 otherwise.
    return little ? u16(p + 2) << 16 | u16(p) : u16(p) << 16 | u16(p + 2);
}

uint64_t RfbClient::u64(const uint8_t *p) const
{
    return little ? uint64_t(u32(p + 4)) << 32 | u32(p) : uint64_t(u32(p)) << 32 | u32(p + 4);
}

void RfbClient::put(std::vector<uint8_t> &m, uint32_t v, int bytes) const
{
    // For 0x0102 in 2 bytes, big-endian shifts by 8 and then 0, giving 01 02; little-endian gives
    // 02 01.
    for (int i = 0; i < bytes; ++i)
        m.push_back(uint8_t(v >> (8 * (little ? i : bytes - 1 - i))));
}

// While holding, true only means queued. Otherwise a partial write counts as failure, and
// MSG_NOSIGNAL turns a closed connection into false instead of a SIGPIPE that ends the test
// program.
bool RfbClient::send(const std::vector<uint8_t> &bytes)
{
    if (holding) {
        held.insert(held.end(), bytes.begin(), bytes.end());
        return true;
    }
    return ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == ssize_t(bytes.size());
}

bool RfbClient::waitReadable(int ms)
{
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        if (pumpEvents)
            QCoreApplication::processEvents(QEventLoop::AllEvents, kPumpSliceMs);
        const int left = msLeft(deadline);
        pollfd p{fd, POLLIN, 0};
        // With events to run, the poll lasts one slice at most, since a server on this thread can
        // answer only between polls. The time left is tested after the poll, so even 0
        // milliseconds look at the socket once.
        if (::poll(&p, 1, pumpEvents ? std::min(left, kPumpSliceMs) : left) == 1)
            return true;
        if (left == 0)
            return false;
    }
}

// One deadline covers all n bytes, however many pieces they arrive in. Asking for 0 bytes succeeds
// at once, as an empty name or text needs. On failure out is untouched and the bytes already
// received are gone.
bool RfbClient::read(size_t n, std::vector<uint8_t> *out)
{
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    std::vector<uint8_t> data(n);
    size_t got = 0;
    while (got < n) {
        if (!waitReadable(msLeft(deadline)))
            return false;
        const ssize_t r = ::recv(fd, data.data() + got, n - got, 0);
        if (r <= 0)
            return false;
        got += size_t(r);
    }
    if (out)
        *out = std::move(data);
    return true;
}

} // namespace Vymora::Test
