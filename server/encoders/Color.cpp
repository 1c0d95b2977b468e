/*
 * Converts rectangles of an image from one pixel format to another, each pixel keeping its
 * position. setFormats must come first: it picks a mode from the pair of formats and builds lookup
 * tables of finished target bits, and the conversions after it read that mode, the tables and both
 * formats. convert writes into an internal image it reuses, translate into the caller's. Red-only
 * targets of a 24-bit-deep source have a gray path of their own; the others try the run converters
 * first and fall back to the tables.
 */
#include "server/encoders/Color.h"

#include "server/base/ColorSIMD.h"
#include "server/base/ServerConfig.h"
#include "server/encoders/ColorRuns.h"
#include "server/encoders/FormatRules.h"
#include "server/kernels/ChannelOrder.h"

namespace Vymora {

namespace {

bool isRedOnly(const PixelFormat &f)
{
    return f.redMax != 0 && f.greenMax == 0 && f.blueMax == 0;
}

bool hasLayout(const PixelFormat &f, int bits, int rMax, int gMax, int bMax, int rShift, int gShift,
               int bShift)
{
    return f.bitsPerPixel == bits && f.redMax == rMax && f.greenMax == gMax && f.blueMax == bMax
        && f.redShift == rShift && f.greenShift == gShift && f.blueShift == bShift;
}

// A 32-bit source whose pixels are the bytes B, G, R, X with full 8-bit channels.
bool isBgrxSource(const PixelFormat &f)
{
    return f.bitsPerPixel == 32 && f.redShift == 16 && f.greenShift == 8 && f.blueShift == 0
        && f.redMax == 255;
}

uint32_t loadLe32(const uint8_t *p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Stores a target pixel value in Bytes bytes; 4- and 2-byte values go most significant first when
// Swap is set, 3-byte values always least significant first.
template <int Bytes, bool Swap>
inline void storePixel(uint8_t *d, uint32_t v)
{
    if (Bytes == 1) {
        d[0] = uint8_t(v);
    } else if (Bytes == 3) {
        d[0] = uint8_t(v);
        d[1] = uint8_t(v >> 8);
        d[2] = uint8_t(v >> 16);
    } else {
        // 0xF800 in two bytes is stored as 00 F8 without Swap and as F8 00 with it.
        for (int i = 0; i < Bytes; ++i)
            d[i] = uint8_t(v >> (8 * (Swap ? Bytes - 1 - i : i)));
    }
}

template <int Bytes, bool Swap, typename Lookup>
void lookupRows(const Rect &r, int32_t width, int sourceBytes, const uint8_t *src, uint8_t *dst, Lookup lookup)
{
    for (int32_t y = r.top; y < r.bottom; ++y) {
        // One pixel index serves both images, so both must have this width and no padding between
        // rows. At width 100, left 10 and top 2 give pixel 210: byte 840 of a 4-byte source, byte
        // 420 of a 2-byte target.
        const size_t first = size_t(y) * size_t(width) + size_t(r.left);
        const uint8_t *s = src + first * size_t(sourceBytes);
        uint8_t *d = dst + first * Bytes;
        for (int32_t x = r.left; x < r.right; ++x, s += sourceBytes, d += Bytes)
            storePixel<Bytes, Swap>(d, lookup(s));
    }
}

template <int Bytes, typename Lookup>
void lookupRowsInOrder(bool swap, const Rect &r, int32_t width, int sourceBytes, const uint8_t *src,
                       uint8_t *dst, Lookup lookup)
{
    if (swap)
        lookupRows<Bytes, true>(r, width, sourceBytes, src, dst, lookup);
    else
        lookupRows<Bytes, false>(r, width, sourceBytes, src, dst, lookup);
}

// Turns the byte count and order known at run time into template arguments, so the choice is made
// once per call and not per pixel. The order is dropped for sizes 1 and 3, and other sizes write
// nothing.
template <typename Lookup>
void lookupRowsAnySize(int targetBytes, const Rect &r, int32_t width, int sourceBytes,
                       const uint8_t *src, uint8_t *dst, bool swap, Lookup lookup)
{
    switch (targetBytes) {
    case 1: lookupRows<1, false>(r, width, sourceBytes, src, dst, lookup); break;
    case 2: lookupRowsInOrder<2>(swap, r, width, sourceBytes, src, dst, lookup); break;
    case 3: lookupRows<3, false>(r, width, sourceBytes, src, dst, lookup); break;
    case 4: lookupRowsInOrder<4>(swap, r, width, sourceBytes, src, dst, lookup); break;
    default: break;
    }
}

// Gray level of one B, G, R pixel for a one-byte red-only target with maximum m (not 255).
uint8_t grayByte(const uint8_t *p, uint32_t m)
{
    // The 1:2:1 sum reaches at most 4 * 255 = 1020, which is ten bits, so the shifts of the named
    // cases land in 0..m: for 31, white gives 1020 >> 5 = 31 and gray 128 gives 512 >> 5 = 16.
    const uint32_t sum = uint32_t(p[0]) + 2u * p[1] + p[2];
    switch (m) {
    case 63: return uint8_t(sum >> 4);
    case 31: return uint8_t(sum >> 5);
    case 15: return uint8_t(sum >> 6);
    case 7: return uint8_t(sum >> 7);
    case 3: return uint8_t(sum >> 8);
    default: return uint8_t(((sum >> 2) * (m * 257 / 255)) >> 8);
    }
}

} // namespace

Color::Color() = default;

Color::~Color() = default;

void Color::releaseAll()
{
    scratch_ = Image();
    std::vector<uint32_t>().swap(table16_);
    std::vector<uint32_t>().swap(table8_);
    std::vector<uint32_t>().swap(redTable_);
    std::vector<uint32_t>().swap(greenTable_);
    std::vector<uint32_t>().swap(blueTable_);
}

void Color::reset()
{
    // The flag has to fall with the tables: left set, a setFormats with the same pair would return
    // early and translate would index empty tables.
    formatsSet_ = false;
    releaseAll();
}

void Color::setFormats(const PixelFormat &target, const PixelFormat &source)
{
    if (formatsSet_ && source == source_ && target == target_)
        return;
    // Stays down until the tables are complete. If an allocation throws midway, translate refuses
    // the table modes and the next setFormats starts over.
    formatsSet_ = false;
    releaseAll();
    source_ = source;
    target_ = target;
    if (target == source) {
        mode_ = ColorMode::Identity;
    } else if (source.bitsPerPixel == 32) {
        mode_ = source.depth == 24 && isRedOnly(target) ? ColorMode::Gray : ColorMode::Channels;
        if (mode_ == ColorMode::Channels)
            buildChannelTables();
    } else if (source.bitsPerPixel == 8) {
        mode_ = ColorMode::Table8;
        buildPackedTable(table8_, 256);
    } else if (source.bitsPerPixel == 16) {
        mode_ = ColorMode::Table16;
        buildPackedTable(table16_, 65536);
    }
    formatsSet_ = true;
}

// Makes one table per channel with an entry for every source level, rounded to the nearest target
// level and shifted into place. From maximum 255 to 31, level 4 gives (124 + 127) / 255 = 0 and
// level 5 gives (155 + 127) / 255 = 1.
void Color::buildChannelTables()
{
    auto build = [](std::vector<uint32_t> &table, uint32_t sMax, uint32_t tMax, unsigned tShift) {
        // A channel the source lacks still gets one zero entry, because translateRows looks it up
        // all the same, with a masked index of 0.
        table.assign(sMax + 1, 0);
        if (sMax == 0)
            return;
        for (uint32_t i = 0; i <= sMax; ++i)
            table[i] = shiftLeft((i * tMax + sMax / 2) / sMax, tShift);
    };
    build(redTable_, source_.redMax, target_.redMax, target_.redShift);
    build(greenTable_, source_.greenMax, target_.greenMax, target_.greenShift);
    build(blueTable_, source_.blueMax, target_.blueMax, target_.blueShift);
}

// Indexed by the whole source pixel, so one lookup yields all three channels. Levels are cut down
// here, not rounded: 5-bit 16 becomes 16 * 255 / 31 = 131 in 8 bits.
void Color::buildPackedTable(std::vector<uint32_t> &table, uint32_t entries)
{
    auto level = [](uint32_t v, unsigned sShift, uint32_t sMax, uint32_t tMax, unsigned tShift) {
        if (sMax == 0)
            return 0u;
        return shiftLeft(((shiftRight(v, sShift) & sMax) * tMax) / sMax, tShift);
    };
    table.resize(entries);
    for (uint32_t v = 0; v < entries; ++v)
        table[v] = level(v, source_.redShift, source_.redMax, target_.redMax, target_.redShift)
            | level(v, source_.greenShift, source_.greenMax, target_.greenMax, target_.greenShift)
            | level(v, source_.blueShift, source_.blueMax, target_.blueMax, target_.blueShift);
}

// Equal formats hand back the source itself, uncopied. Otherwise the result is the scratch image,
// which later calls write into again; outside the rectangle it keeps what earlier calls left
// there.
const Image &Color::convert(const Rect &rect, const Image &source)
{
    if (mode_ == ColorMode::Identity)
        return source;
    // Only the size needs checking: setFormats drops the scratch image whenever the formats
    // change, so its format is target_.
    if (!scratch_.hasPixelData() || scratch_.width == 0 || scratch_.height == 0
        || scratch_.width != source.width || scratch_.height != source.height)
        scratch_.allocate(source.width, source.height, target_);
    translate(rect, scratch_, source);
    return scratch_;
}

void Color::translate(const Rect &rect, Image &dst, const Image &src)
{
    const Rect r = rect.intersected({0, 0, src.height, src.width}).intersected({0, 0, dst.height, dst.width});
    if (r.isEmpty())
        return;
    if (mode_ == ColorMode::Identity) {
        dst.copyRect(src, r.left, r.top, r);
        return;
    }
    // Tables and run converters are sized by the formats they were built for: images of another
    // pixel size, or a mode whose source size no longer matches, convert nothing.
    const bool sourceFits = (mode_ == ColorMode::Table8 && source_.bitsPerPixel == 8)
        || (mode_ == ColorMode::Table16 && source_.bitsPerPixel == 16)
        || ((mode_ == ColorMode::Gray || mode_ == ColorMode::Channels) && source_.bitsPerPixel == 32);
    if (!formatsSet_ || !sourceFits || src.format.bitsPerPixel != source_.bitsPerPixel
        || dst.format.bitsPerPixel != target_.bitsPerPixel || !src.hasPixelData() || !dst.mutableData()
        || dst.pixels.empty())
        return;
    if (mode_ == ColorMode::Gray) {
        translateGray(r, dst, src);
        return;
    }
    // The table modes step both images by the source's width.
    if (dst.width != src.width)
        return;
    uint8_t *out = dst.mutableData();
    if (!translateRuns(r, out, src.data(), src.width))
        translateRows(r, out, src);
}

// Steps each image by its own row size, which is why translate lets this mode through before it
// requires equal widths.
void Color::translateGray(const Rect &r, Image &dst, const Image &src) const
{
    const int bytes = target_.bytesPerPixel();
    const uint32_t m = target_.redMax & 0xFF;
    // In 3- and 4-byte targets the level goes into one byte, chosen by the shift: a red shift of
    // 16 selects byte 2.
    const unsigned byteIndex = target_.redShift / 8u;
    for (int32_t y = r.top; y < r.bottom; ++y) {
        const uint8_t *s = src.row(y) + size_t(r.left) * 4;
        uint8_t *d = dst.mutableData() + size_t(y) * dst.rowBytes() + size_t(r.left) * size_t(bytes);
        if (bytes == 1 && m == 255) {
            ColorSIMD::grayBt601(s, d, uint64_t(r.width()));
            continue;
        }
        for (int32_t x = r.left; x < r.right; ++x, s += 4, d += bytes) {
            const uint32_t g = (uint32_t(s[0]) + 2u * s[1] + s[2]) >> 2;
            const uint8_t level = uint8_t(m == 255 ? g : g * m / 255);
            switch (bytes) {
            case 1:
                d[0] = grayByte(s, m);
                break;
            case 2: {
                // Scales by the full redMax, since m keeps only its low 8 bits: with a maximum of
                // 1023, g = 128 gives 128 * 1023 / 255 = 513.
                const uint32_t v = shiftLeft(g * target_.redMax / 255, target_.redShift);
                d[0] = uint8_t(v);
                d[1] = uint8_t(v >> 8);
                break;
            }
            case 3:
                d[0] = d[1] = d[2] = 0;
                if (byteIndex < 3)
                    d[byteIndex] = level;
                break;
            case 4:
                // The fill comes before the level, so the 255 in the last byte gives way when red
                // itself lies there.
                d[0] = d[1] = d[2] = 0;
                d[3] = 255;
                if (byteIndex < 4)
                    d[byteIndex] = level;
                break;
            default:
                return;
            }
        }
    }
}

// The run converters decide every pixel by itself (dithering by its image position too), so a
// rect converts to the same bytes whichever part of a row it covers; the tables, which round,
// would otherwise leave a partly updated area one level off the rest of the picture.
bool Color::translateRuns(const Rect &r, uint8_t *dst, const uint8_t *src, int32_t width) const
{
    const size_t bytes = size_t(target_.bytesPerPixel());
    // Whole rows make one run, except where the dither pattern needs each row's own position.
    const bool ditherRows = target_.bitsPerPixel == 8 && serverConfig().forceFormatDither;
    if (r.left == 0 && r.right == width && !ditherRows) {
        // Rows follow each other without padding, so rows 10 to 14 at width 1920 become one run of
        // 9600 pixels starting at pixel 19200.
        const size_t first = size_t(r.top) * size_t(width);
        return convertRun(src + first * 4, dst + first * bytes, size_t(width) * size_t(r.height()), 0, r.top);
    }
    for (int32_t y = r.top; y < r.bottom; ++y) {
        const size_t first = size_t(y) * size_t(width) + size_t(r.left);
        // A refusal depends on the formats alone, so it comes at the first row, before anything is
        // written, and translate can turn to the tables.
        if (!convertRun(src + first * 4, dst + first * bytes, size_t(r.width()), r.left, y))
            return false;
    }
    return true;
}

bool Color::convertRun(const uint8_t *in, uint8_t *out, size_t count, int32_t x, int32_t y) const
{
    if (!isBgrxSource(source_))
        return false;
    const PixelFormat &t = target_;
    // The multi-byte packers run only when both formats share a byte order. A target of the other
    // order is left to the tables, unless it is 8-bit, where a single byte has no order.
    if (t.bigEndian == source_.bigEndian) {
        if (hasLayout(t, 24, 255, 255, 255, 0, 8, 16)) {
            packRgb24(in, out, count);
            return true;
        }
        if (hasLayout(t, 24, 255, 255, 255, 16, 8, 0)) {
            packBgr24(in, out, count);
            return true;
        }
        if (hasLayout(t, 24, 63, 63, 63, 0, 8, 16)) {
            packRgb18(in, out, count);
            return true;
        }
        if (hasLayout(t, 32, 255, 255, 255, 0, 8, 16)) {
            PixelKernels::swapRedBlue32(in, out, count);
            return true;
        }
        if (hasLayout(t, 16, 31, 63, 31, 11, 5, 0)) {
            pack565(in, out, count);
            return true;
        }
        if (hasLayout(t, 16, 31, 31, 31, 10, 5, 0)) {
            pack555(in, out, count);
            return true;
        }
    }
    if (t.bitsPerPixel != 8)
        return false;
    if (serverConfig().forceFormatDither)
        ditherTopBits8(in, out, count, x, y, t);
    else
        packTopBits8(in, out, count, t);
    return true;
}

void Color::translateRows(const Rect &r, uint8_t *dst, const Image &src) const
{
    const bool swap = target_.bigEndian != source_.bigEndian;
    const int tb = target_.bytesPerPixel();
    const uint8_t *in = src.data();
    if (mode_ == ColorMode::Table8) {
        const uint32_t *t8 = table8_.data();
        lookupRowsAnySize(tb, r, src.width, 1, in, dst, swap, [t8](const uint8_t *s) { return t8[s[0]]; });
        return;
    }
    if (mode_ == ColorMode::Table16) {
        const uint32_t *t16 = table16_.data();
        lookupRowsAnySize(tb, r, src.width, 2, in, dst, swap,
                          [t16](const uint8_t *s) { return t16[uint32_t(s[0]) | uint32_t(s[1]) << 8]; });
        return;
    }
    // Indexed with the masks of the source format the tables were built for, so every index
    // stays inside its table.
    // A channel shifted out of the 32-bit value always reads level 0.
    const uint32_t *rt = redTable_.data(), *gt = greenTable_.data(), *bt = blueTable_.data();
    // Shifting a 32-bit value by 32 or more is undefined in C++, so such a channel gets shift 0
    // and, below, mask 0, which picks entry 0.
    const unsigned rs = source_.redShift < 32 ? source_.redShift : 0;
    const unsigned gs = source_.greenShift < 32 ? source_.greenShift : 0;
    const unsigned bs = source_.blueShift < 32 ? source_.blueShift : 0;
    const uint32_t rm = source_.redShift < 32 ? source_.redMax : 0;
    const uint32_t gm = source_.greenShift < 32 ? source_.greenMax : 0;
    const uint32_t bm = source_.blueShift < 32 ? source_.blueMax : 0;
    lookupRowsAnySize(tb, r, src.width, 4, in, dst, swap, [=](const uint8_t *s) {
        const uint32_t v = loadLe32(s);
        // Entries already sit at their target shifts, so OR joins them. With 8-bit source channels
        // at shifts 16, 8 and 0, the value 0x00FF8010 picks rt[255], gt[128] and bt[16].
        return rt[(v >> rs) & rm] | gt[(v >> gs) & gm] | bt[(v >> bs) & bm];
    });
}

} // namespace Vymora
