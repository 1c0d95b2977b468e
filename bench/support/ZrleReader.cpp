#include "support/ZrleReader.h"

#include <algorithm>

namespace Vymora {
namespace Bench {

namespace {

constexpr int32_t TileSide = 64;
constexpr int32_t ZrleEncoding = 16;
constexpr size_t CPixelBytes = 3;

} // namespace

ZrleReader::ZrleReader()
{
    inflateInit(&stream);
}

ZrleReader::~ZrleReader()
{
    inflateEnd(&stream);
}

int64_t ZrleReader::takeMark()
{
    const int64_t found = mark;
    mark = -1;
    return found;
}

void ZrleReader::release(size_t keep)
{
    if (plain.capacity() <= keep)
        return;
    std::vector<uint8_t>().swap(plain);
    at = 0;
}

bool ZrleReader::rect(int32_t x, int32_t y, int32_t w, int32_t h, int32_t encoding, const std::vector<uint8_t> &data)
{
    const bool holdsMark = markX >= x && markX < x + w && markY >= y && markY < y + h;
    if (encoding != ZrleEncoding) {
        if (holdsMark && data.size() >= size_t(w) * size_t(h) * 4) {
            const uint8_t *p = data.data() + (size_t(markY - y) * size_t(w) + size_t(markX - x)) * 4;
            mark = int64_t(p[0]) | int64_t(p[1]) << 8 | int64_t(p[2]) << 16;
        }
        return true;
    }
    return inflateAll(data) && tiles(x, y, w, h);
}

bool ZrleReader::inflateAll(const std::vector<uint8_t> &data)
{
    plain.clear();
    at = 0;
    stream.next_in = const_cast<Bytef *>(data.data());
    stream.avail_in = uInt(data.size());
    uint8_t chunk[65536];
    do {
        stream.next_out = chunk;
        stream.avail_out = sizeof chunk;
        const int result = inflate(&stream, Z_SYNC_FLUSH);
        if (result != Z_OK && result != Z_BUF_ERROR)
            return false;
        plain.insert(plain.end(), chunk, chunk + (sizeof chunk - stream.avail_out));
    } while (stream.avail_in > 0 || stream.avail_out == 0);
    return true;
}

bool ZrleReader::tiles(int32_t x, int32_t y, int32_t w, int32_t h)
{
    for (int32_t ty = y; ty < y + h; ty += TileSide)
        for (int32_t tx = x; tx < x + w; tx += TileSide)
            if (!tile(tx, ty, std::min(TileSide, x + w - tx), std::min(TileSide, y + h - ty)))
                return false;
    return true;
}

// Reads one tile, noting the marked pixel's value when the tile holds it.
bool ZrleReader::tile(int32_t x, int32_t y, int32_t w, int32_t h)
{
    const int32_t wanted = markX >= x && markX < x + w && markY >= y && markY < y + h
        ? (markY - y) * w + (markX - x) : -1;
    auto need = [&](size_t n) { return at + n <= plain.size(); };
    auto cpixel = [&] {
        const uint32_t v = uint32_t(plain[at]) | uint32_t(plain[at + 1]) << 8 | uint32_t(plain[at + 2]) << 16;
        at += CPixelBytes;
        return v;
    };
    auto runLength = [&](size_t &length) {
        length = 1;
        while (need(1)) {
            const uint8_t b = plain[at++];
            length += b;
            if (b != 255)
                return true;
        }
        return false;
    };
    if (!need(1))
        return false;
    const uint8_t kind = plain[at++];
    const size_t count = size_t(w) * size_t(h);
    std::vector<uint32_t> palette;
    if (kind == 0 || kind == 1) {
        const size_t pixels = kind == 0 ? count : 1;
        if (!need(pixels * CPixelBytes))
            return false;
        for (size_t i = 0; i < pixels; ++i) {
            const uint32_t v = cpixel();
            if (wanted >= 0 && (kind == 1 || int32_t(i) == wanted))
                mark = int64_t(v);
        }
        return true;
    }
    const size_t paletteSize = kind >= 128 ? size_t(kind - 128) : size_t(kind);
    if (!need(paletteSize * CPixelBytes))
        return false;
    for (size_t i = 0; i < paletteSize; ++i)
        palette.push_back(cpixel());
    if (kind >= 2 && kind <= 16) {
        const int bits = paletteSize <= 2 ? 1 : paletteSize <= 4 ? 2 : 4;
        const size_t rowBytes = (size_t(w) * size_t(bits) + 7) / 8;
        if (!need(rowBytes * size_t(h)))
            return false;
        if (wanted >= 0) {
            const size_t row = size_t(wanted / w), column = size_t(wanted % w);
            const uint8_t byte = plain[at + row * rowBytes + column * size_t(bits) / 8];
            const int shift = 8 - bits - int(column * size_t(bits) % 8);
            mark = int64_t(palette[(byte >> shift) & ((1 << bits) - 1)]);
        }
        at += rowBytes * size_t(h);
        return true;
    }
    if (kind == 128 || kind >= 130) {
        size_t done = 0;
        while (done < count) {
            uint32_t value = 0;
            size_t length = 1;
            if (kind == 128) {
                if (!need(CPixelBytes))
                    return false;
                value = cpixel();
                if (!runLength(length))
                    return false;
            } else {
                if (!need(1))
                    return false;
                const uint8_t index = plain[at++];
                if ((index & 0x7F) >= palette.size())
                    return false;
                value = palette[index & 0x7F];
                if ((index & 0x80) && !runLength(length))
                    return false;
            }
            if (wanted >= 0 && size_t(wanted) >= done && size_t(wanted) < done + length)
                mark = int64_t(value);
            done += length;
        }
        return done == count;
    }
    return false;
}

} // namespace Bench
} // namespace Vymora
