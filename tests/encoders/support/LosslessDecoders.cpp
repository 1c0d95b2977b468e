/*
 * Decodes Hextile, Zlib, ZlibHex and ZRLE rectangles into a canvas and refuses data that breaks
 * the format or leaves bytes over. Data flows from an optional length and inflate step into a
 * bounded Reader, then tile by tile into the canvas. Each decode returns the number of bytes it
 * consumed, or 0 on failure, when part of the canvas may already be painted. The zlib streams live
 * in the decoder objects and run on from one rectangle to the next, so rectangles have to be
 * decoded in the order they were encoded.
 */
#include "tests/encoders/support/LosslessDecoders.h"

#include <algorithm>

namespace Vymora::Test {

namespace {

// Two bytes 12 34 give 0x1234 in big-endian and 0x3412 in little-endian. Three-byte pixels are
// read lowest byte first whatever the format's byte order says.
uint32_t readPixel(const uint8_t *p, const PixelFormat &f)
{
    const int n = f.bitsPerPixel / 8;
    uint32_t v = 0;
    for (int i = 0; i < n; ++i)
        v |= uint32_t(p[i]) << (8 * (f.bigEndian && n != 3 ? n - 1 - i : i));
    return v;
}

uint32_t readLength(const uint8_t *p, int n, bool littleEndian)
{
    uint32_t v = 0;
    for (int i = 0; i < n; ++i)
        v |= uint32_t(p[i]) << (8 * (littleEndian ? i : n - 1 - i));
    return v;
}

void fill(Canvas &canvas, int32_t x, int32_t y, int32_t w, int32_t h, uint32_t v)
{
    for (int32_t r = y; r < y + h; ++r)
        for (int32_t c = x; c < x + w; ++c)
            canvas.at(c, r) = v;
}

// Reads pixels byte by byte from a bounded piece of data.
struct Reader {
    const uint8_t *p;
    const uint8_t *end;
    bool ok = true;

    // Failure is sticky: once a read does not fit, later reads return 0 and do not move the
    // position. Callers can therefore read several values and test ok once at the end.
    bool has(size_t n) { return ok = ok && size_t(end - p) >= n; }
    uint8_t byte() { return has(1) ? *p++ : 0; }
    uint32_t pixel(const PixelFormat &f)
    {
        const size_t n = size_t(f.bitsPerPixel / 8);
        if (!has(n))
            return 0;
        const uint32_t v = readPixel(p, f);
        p += n;
        return v;
    }
};

// Colours a Hextile tile may inherit from the tiles before it in the same rectangle. The two bools
// tell a colour that was really sent from the initial 0.
struct HextileCarry {
    bool background = false;
    bool foreground = false;
    uint32_t bg = 0;
    uint32_t fg = 0;
};

bool readRawTile(Reader &in, const PixelFormat &f, int32_t x, int32_t y, int32_t w, int32_t h, Canvas &canvas)
{
    for (int32_t r = 0; r < h; ++r)
        for (int32_t c = 0; c < w; ++c)
            canvas.at(x + c, y + r) = in.pixel(f);
    return in.ok;
}

// The part of a Hextile tile after its subencoding byte, for a tile that is not raw.
bool readHextileBody(Reader &in, uint8_t flags, const PixelFormat &f, int32_t x, int32_t y, int32_t w, int32_t h,
                     HextileCarry &carry, Canvas &canvas)
{
    if (flags & 2) {
        carry.bg = in.pixel(f);
        carry.background = true;
    }
    if (flags & 4) {
        carry.fg = in.pixel(f);
        carry.foreground = true;
    }
    if (!in.ok || !carry.background)
        return false;
    fill(canvas, x, y, w, h, carry.bg);
    // Without subrectangles only the background bit may be set; a foreground or the coloured bit
    // would have nothing to apply to.
    if (!(flags & 8))
        return (flags & ~2) == 0;
    const bool coloured = flags & 16;
    if (!coloured && !carry.foreground)
        return false;
    // A tile with coloured subrectangles ends the inheritance, so a later tile that needs a
    // foreground has to send one.
    if (coloured)
        carry.foreground = false;
    const int count = in.byte();
    for (int i = 0; i < count && in.ok; ++i) {
        const uint32_t colour = coloured ? in.pixel(f) : carry.fg;
        const int xy = in.byte(), wh = in.byte();
        // Positions are stored as they are and sizes less one: xy 0x21 and wh 0x30 mean x 2, y 1,
        // width 4, height 1. In an edge tile 5 wide that is refused, as 2 + 4 is 6.
        const int sx = xy >> 4, sy = xy & 15, sw = (wh >> 4) + 1, sh = (wh & 15) + 1;
        if (sx + sw > w || sy + sh > h)
            return false;
        fill(canvas, x + sx, y + sy, sw, sh, colour);
    }
    return in.ok;
}

// Visits tiles left to right, then top to bottom, which matters because callers carry colours and
// stream positions between them. Edge tiles are clipped: a width of 40 with size 16 gives 16, 16
// and 8. The first false ends the walk.
template <typename Tile>
bool forEachTile(int32_t x, int32_t y, int32_t w, int32_t h, int32_t size, Tile tile)
{
    for (int32_t ty = y; ty < y + h; ty += size)
        for (int32_t tx = x; tx < x + w; tx += size)
            if (!tile(tx, ty, std::min(size, x + w - tx), std::min(size, y + h - ty)))
                return false;
    return true;
}

// Compressed pixels: three bytes for 32-bit true colour of depth 24 or less whose colour fits the low
// or high three bytes of the value, in the pixel's byte order; the whole pixel otherwise.
struct Cpixel {
    explicit Cpixel(const PixelFormat &f) : format(f)
    {
        // All the bits a colour can occupy. Maxima of 255 at shifts 16, 8 and 0 give 0x00FFFFFF,
        // the low three bytes; shifts 24, 16 and 8 give 0xFFFFFF00, the high three, which read
        // shifts back up by 8.
        const uint32_t m = (uint32_t(f.redMax) << f.redShift) | (uint32_t(f.greenMax) << f.greenShift)
            | (uint32_t(f.blueMax) << f.blueShift);
        if (f.bitsPerPixel == 32 && f.trueColour && f.depth <= 24 && ((m >> 24) == 0 || (m & 0xFF) == 0)) {
            size = 3;
            high = (m >> 24) != 0;
        } else {
            size = f.bitsPerPixel / 8;
        }
    }
    uint32_t read(Reader &in) const
    {
        // A size of 3 also arises from a plain 24-bit format, which is an ordinary whole pixel and
        // takes the normal path.
        if (size != 3 || format.bitsPerPixel != 32)
            return in.pixel(format);
        if (!in.has(3))
            return 0;
        const uint8_t *p = in.p;
        in.p += 3;
        const uint32_t v = format.bigEndian ? uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2]
                                            : uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16;
        return high ? v << 8 : v;
    }

    // Only a reference, so the format has to outlive this object.
    const PixelFormat &format;
    int size = 4;
    bool high = false;
};

// The length is one more than the sum of the bytes, and a byte of 255 means another follows: 255,
// 255, 4 gives 515, and a single 0 gives 1.
uint32_t readRun(Reader &in)
{
    uint32_t run = 1;
    for (uint8_t b = 255; b == 255 && in.ok;) {
        b = in.byte();
        run += b;
    }
    return run;
}

bool readZrleTile(Reader &in, const Cpixel &cpixel, int32_t x, int32_t y, int32_t w, int32_t h, Canvas &canvas)
{
    const uint8_t sub = in.byte();
    const int32_t pixels = w * h;
    auto put = [&](int32_t i, uint32_t v) { canvas.at(x + i % w, y + i / w) = v; };
    if (sub == 0) {
        for (int32_t i = 0; i < pixels; ++i)
            put(i, cpixel.read(in));
        return in.ok;
    }
    if (sub == 1) {
        fill(canvas, x, y, w, h, cpixel.read(in));
        return in.ok;
    }
    // Leaves 2 to 16 for packed palettes, 128 for plain runs and 130 to 255 for palette runs,
    // where the palette size is the value less 128.
    if ((sub > 16 && sub < 130) && sub != 128)
        return false;
    std::vector<uint32_t> palette;
    const int n = sub >= 128 ? sub - 128 : sub;
    for (int i = 0; i < n; ++i)
        palette.push_back(cpixel.read(in));
    if (sub <= 16) {
        const int bits = n == 2 ? 1 : n <= 4 ? 2 : 4;
        for (int32_t r = 0; r < h; ++r) {
            int left = 0;
            uint8_t byte = 0;
            for (int32_t c = 0; c < w; ++c) {
                if (left == 0) {
                    byte = in.byte();
                    left = 8;
                }
                left -= bits;
                const int index = (byte >> left) & ((1 << bits) - 1);
                if (index >= n)
                    return false;
                canvas.at(x + c, y + r) = palette[size_t(index)];
            }
            // Each row starts on a new byte, and its unused low bits have to be zero. With 3
            // colours and a width of 5, a row takes 10 bits, so 6 bits of the second byte are
            // checked.
            if (byte & ((1 << left) - 1))
                return false;
        }
        return in.ok;
    }
    for (int32_t i = 0; i < pixels && in.ok;) {
        uint32_t colour;
        uint32_t run = 1;
        if (sub == 128) {
            colour = cpixel.read(in);
            run = readRun(in);
        } else {
            const uint8_t index = in.byte();
            if ((index & 127) >= n)
                return false;
            colour = palette[index & 127];
            if (index & 128) {
                run = readRun(in);
                // A single pixel is written as an index without the high bit, so a run of 1 in
                // this form is refused.
                if (run < 2)
                    return false;
            }
        }
        // Runs may cross rows but not the end of the tile. The sum is made in 64 bits so that a
        // long run cannot wrap it.
        if (int64_t(i) + run > pixels)
            return false;
        for (uint32_t k = 0; k < run; ++k)
            put(i++, colour);
    }
    return in.ok;
}

// A zlib sync flush ends in an empty stored block, whose last four bytes are 00 00 FF FF.
bool endsOnFlush(const uint8_t *data, size_t size)
{
    return size >= 4 && data[size - 4] == 0 && data[size - 3] == 0 && data[size - 2] == 0xFF
        && data[size - 1] == 0xFF;
}

} // namespace

size_t decodeHextile(const uint8_t *data, size_t size, const PixelFormat &format, int32_t x, int32_t y,
                     int32_t w, int32_t h, Canvas &canvas)
{
    Reader in {data, data + size};
    HextileCarry carry;
    const bool ok = forEachTile(x, y, w, h, 16, [&](int32_t tx, int32_t ty, int32_t tw, int32_t th) {
        const uint8_t flags = in.byte();
        if (!in.ok || flags > 31)
            return false;
        if (flags & 1) {
            // A raw tile clears the inherited colours, so the next tile that is not raw has to
            // send its background.
            carry = HextileCarry();
            return readRawTile(in, format, tx, ty, tw, th, canvas);
        }
        return readHextileBody(in, flags, format, tx, ty, tw, th, carry, canvas);
    });
    return ok ? size_t(in.p - data) : 0;
}

Inflater::Inflater()
{
    inflateInit(&stream_);
}

Inflater::~Inflater()
{
    inflateEnd(&stream_);
}

// Feeds one flushed piece into the running stream. Pieces may refer back to earlier output, so
// each has to be given once and in order.
bool Inflater::inflatePiece(const uint8_t *data, size_t size, std::vector<uint8_t> &out)
{
    if (!endsOnFlush(data, size))
        return false;
    out.clear();
    stream_.next_in = const_cast<Bytef *>(data);
    stream_.avail_in = uInt(size);
    uint8_t chunk[16384];
    do {
        stream_.next_out = chunk;
        stream_.avail_out = sizeof chunk;
        const int rc = inflate(&stream_, Z_SYNC_FLUSH);
        // Z_STREAM_END is refused as well, since a piece ends in a flush and the stream has to
        // stay open for the next.
        if (rc != Z_OK && rc != Z_BUF_ERROR)
            return false;
        out.insert(out.end(), chunk, chunk + (sizeof chunk - stream_.avail_out));
        // No progress was possible, which is normal when the output exactly filled the last chunk:
        // the extra round adds nothing and ends here.
        if (rc == Z_BUF_ERROR)
            break;
    } while (stream_.avail_in > 0 || stream_.avail_out == 0);
    return stream_.avail_in == 0;
}

size_t ZlibDecoder::decode(const uint8_t *data, size_t size, const PixelFormat &format, bool littleEndian, int32_t x,
                           int32_t y, int32_t w, int32_t h, Canvas &canvas)
{
    if (size < 4)
        return 0;
    const size_t length = readLength(data, 4, littleEndian);
    if (size < 4 + length)
        return 0;
    std::vector<uint8_t> plain;
    if (!inflater_.inflatePiece(data + 4, length, plain))
        return 0;
    // The inflated bytes have to be exactly the rectangle's pixels, with none left over.
    if (decodeRaw(plain.data(), plain.size(), format, x, y, w, h, canvas) != plain.size())
        return 0;
    return 4 + length;
}

size_t ZlibHexDecoder::decode(const uint8_t *data, size_t size, const PixelFormat &format, bool littleEndian,
                              int32_t x, int32_t y, int32_t w, int32_t h, Canvas &canvas)
{
    Reader in {data, data + size};
    HextileCarry carry;
    std::vector<uint8_t> plain;
    const bool ok = forEachTile(x, y, w, h, 16, [&](int32_t tx, int32_t ty, int32_t tw, int32_t th) {
        const uint8_t flags = in.byte();
        if (!in.ok || flags >= 128)
            return false;
        // The server's own rule on top of the encoding: raw tiles always compressed, other tile data
        // compressed exactly when it is longer than 16 bytes.
        if (flags & 1)
            return false;
        if (!(flags & (32 | 64))) {
            const uint8_t *body = in.p;
            // With 32-bit pixels, a background, a foreground, the count and 3 subrectangles take 4
            // + 4 + 1 + 6 = 15 bytes and may stay plain; a fourth makes 17 and has to be
            // compressed.
            return readHextileBody(in, flags, format, tx, ty, tw, th, carry, canvas) && in.p - body <= 16;
        }
        if ((flags & 32) && flags != 32)
            return false;
        if (!in.has(2))
            return false;
        const size_t length = readLength(in.p, 2, littleEndian);
        in.p += 2;
        // Raw and other tiles run through two separate zlib streams, so picking the wrong one
        // would break the history of both.
        if (!in.has(length) || !(flags & 32 ? raw_ : encoded_).inflatePiece(in.p, length, plain))
            return false;
        in.p += length;
        Reader piece {plain.data(), plain.data() + plain.size()};
        // The compression bits are masked off for the body reader, whose check for tiles without
        // subrectangles would otherwise refuse bit 64.
        const bool good = flags & 32
            ? (carry = HextileCarry(), readRawTile(piece, format, tx, ty, tw, th, canvas))
            : readHextileBody(piece, flags & 31, format, tx, ty, tw, th, carry, canvas);
        return good && piece.p == piece.end && (flags & 32 || plain.size() > 16);
    });
    return ok ? size_t(in.p - data) : 0;
}

size_t ZrleDecoder::decode(const uint8_t *data, size_t size, const PixelFormat &format, bool littleEndian, int32_t x,
                           int32_t y, int32_t w, int32_t h, Canvas &canvas)
{
    if (size < 4)
        return 0;
    const size_t length = readLength(data, 4, littleEndian);
    if (size < 4 + length)
        return 0;
    std::vector<uint8_t> plain;
    if (!inflater_.inflatePiece(data + 4, length, plain))
        return 0;
    const Cpixel cpixel(format);
    Reader in {plain.data(), plain.data() + plain.size()};
    const bool ok = forEachTile(x, y, w, h, 64, [&](int32_t tx, int32_t ty, int32_t tw, int32_t th) {
        return readZrleTile(in, cpixel, tx, ty, tw, th, canvas);
    });
    // One length covers the whole rectangle, so the tiles together have to use up the inflated
    // data exactly.
    return ok && in.p == in.end ? 4 + length : 0;
}

} // namespace Vymora::Test
