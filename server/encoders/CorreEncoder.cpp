#include "server/encoders/CorreEncoder.h"

#include "server/base/IBuffer.h"
#include "server/base/Log.h"
#include "server/encoders/FormatRules.h"

#include <algorithm>

namespace Vymora {

namespace {

const int32_t pieceSize = 128;

// A stored pixel read least significant byte first, as one load where the processor allows.
template <int Bytes>
uint32_t readPixel(const uint8_t *p)
{
    if constexpr (Bytes == 1)
        return p[0];
    else if constexpr (Bytes == 2)
        return uint32_t(p[0]) | uint32_t(p[1]) << 8;
    else if constexpr (Bytes == 3)
        return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16;
    else
        return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

template <int Bytes>
uint8_t *putPixel(uint8_t *out, uint32_t v)
{
    for (int i = 0; i < Bytes; ++i)
        out[i] = uint8_t(v >> (8 * i));
    return out + Bytes;
}

uint32_t swap16(uint32_t v)
{
    return ((v & 0xFF) << 8) | ((v >> 8) & 0xFF);
}

uint32_t swap32(uint32_t v)
{
    return (v >> 24) | ((v >> 8) & 0xFF00) | ((v << 8) & 0xFF0000) | (v << 24);
}

uint8_t clampByte(int32_t v)
{
    return uint8_t(std::clamp(v, 0, 255));
}

} // namespace

CorreEncoder::CorreEncoder(IBuffer *output, const PixelFormat &clientFormat) : Encoder(output, clientFormat)
{
    subrects_.reserve(256);
    colours_.reserve(256);
    counts_.reserve(16);
}

CorreEncoder::~CorreEncoder() = default;

void CorreEncoder::splitRect(const Rect &rect, std::vector<Rect> &pieces)
{
    if (rect.height() <= pieceSize && rect.width() <= pieceSize) {
        pieces.push_back(rect);
        return;
    }
    for (int32_t top = rect.top; top < rect.bottom; top += pieceSize)
        for (int32_t left = rect.left; left < rect.right; left += pieceSize)
            pieces.push_back({top, left, std::min(top + pieceSize, rect.bottom), std::min(left + pieceSize, rect.right)});
}

bool CorreEncoder::encodeRect(const Rect &rect, const Image *image)
{
    if (!rectFits(rect, image, "corre"))
        return false;
    const Image *converted = toClientFormat(rect, image);
    const PixelFormat &f = converted->format;
    const uint32_t m = channelMask(f);
    switch (f.bitsPerPixel) {
    case 8: encode<1>(*converted, rect, m & 0xFF); break;
    case 16: encode<2>(*converted, rect, f.bigEndian ? swap16(m & 0xFFFF) : m & 0xFFFF); break;
    case 24: encode<3>(*converted, rect, m & 0xFFFFFF); break;
    case 32: encode<4>(*converted, rect, f.bigEndian ? swap32(m | 0xFF000000u) : m | 0xFF000000u); break;
    default: logErr("corre: cannot encode %d bits per pixel", int(f.bitsPerPixel)); return false;
    }
    return true;
}

template <int Bytes>
void CorreEncoder::encode(const Image &image, const Rect &rect, uint32_t mask)
{
    subrects_.clear();
    colours_.clear();
    const int32_t w = rect.width(), h = rect.height();
    if (rect.isEmpty()) {
        writePayload<Bytes>(0);
        return;
    }
    auto rowAt = [&](int32_t y) { return image.row(rect.top + y) + size_t(rect.left) * Bytes; };
    const uint32_t c = readPixel<Bytes>(rowAt(0)) & mask;
    const uint8_t *last = rowAt(h - 1);
    bool solid = (readPixel<Bytes>(rowAt(0) + size_t(w - 1) * Bytes) & mask) == c
        && (readPixel<Bytes>(last) & mask) == c && (readPixel<Bytes>(last + size_t(w - 1) * Bytes) & mask) == c;
    for (int32_t y = 0; solid && y < h; ++y) {
        const uint8_t *p = rowAt(y);
        for (int32_t x = 0; x < w; ++x, p += Bytes)
            if ((readPixel<Bytes>(p) & mask) != c) {
                solid = false;
                break;
            }
    }
    if (solid) {
        writePayload<Bytes>(c);
        return;
    }
    // Grown only: every value in use is written below, so nothing needs clearing.
    if (work_.size() < size_t(w) * size_t(h))
        work_.resize(size_t(w) * size_t(h));
    uint32_t *out = work_.data();
    for (int32_t y = 0; y < h; ++y) {
        const uint8_t *p = rowAt(y);
        for (int32_t x = 0; x < w; ++x, p += Bytes)
            *out++ = readPixel<Bytes>(p) & mask;
    }
    const uint32_t bg = chooseBackground(w, h);
    findSubrects(w, h, bg);
    writePayload<Bytes>(bg);
}

uint32_t CorreEncoder::chooseBackground(int32_t w, int32_t h)
{
    const uint32_t *buf = work_.data();
    if (int64_t(w) * h <= 16)
        return buf[0];
    counts_.clear();
    auto count = [this](uint32_t colour) {
        for (auto &entry : counts_)
            if (entry.first == colour) {
                ++entry.second;
                return;
            }
        counts_.push_back({colour, 1});
    };
    int32_t step = std::min(h / 4, w / 4);
    if (step < 3)
        step = 2;
    for (int32_t y = 0; y < h; y += step)
        for (int32_t x = 0; x < w; x += step)
            count(buf[size_t(y) * size_t(w) + size_t(x)]);
    if (w > 1 && h > 1) {
        count(buf[0]);
        count(buf[size_t(w) - 1]);
        count(buf[size_t(h - 1) * size_t(w)]);
        count(buf[size_t(h) * size_t(w) - 1]);
    }
    // Of several colours with the highest count, the first one sampled wins.
    auto best = counts_.begin();
    for (auto it = counts_.begin(); it != counts_.end(); ++it)
        if (it->second > best->second)
            best = it;
    return best->first;
}

void CorreEncoder::findSubrects(int32_t w, int32_t h, uint32_t bg)
{
    uint32_t *buf = work_.data();
    // Last column of the run of c that starts at (x0, y), looking no further than `limit`.
    auto runEnd = [&](int32_t x0, int32_t y, int32_t limit, uint32_t c) {
        const uint32_t *row = buf + size_t(y) * size_t(w);
        int32_t x = x0;
        while (x < limit && row[x + 1] == c)
            ++x;
        return x;
    };
    for (int32_t y0 = 0; y0 < h; ++y0) {
        for (int32_t x0 = 0; x0 < w; ++x0) {
            const uint32_t c = buf[size_t(y0) * size_t(w) + size_t(x0)];
            if (c == bg)
                continue;
            // Wide candidate: the first row's run (to G), down while rows reach G. Tall candidate:
            // every row starting with c, as wide as the narrowest of their runs (F).
            const int32_t G = runEnd(x0, y0, w - 1, c);
            int32_t F = G, H = y0, y = y0 + 1;
            bool wideOpen = true;
            for (; y < h && buf[size_t(y) * size_t(w) + size_t(x0)] == c; ++y) {
                const int32_t e = runEnd(x0, y, wideOpen ? G : F, c);
                F = std::min(F, e);
                if (wideOpen && e >= G)
                    H = y;
                else
                    wideOpen = false;
            }
            const int64_t tallArea = int64_t(F - x0 + 1) * (y - y0);
            const int64_t wideArea = int64_t(G - x0 + 1) * (H - y0 + 1);
            const bool tall = tallArea >= wideArea;
            const int32_t right = tall ? F + 1 : G + 1;
            const int32_t bottom = tall ? y : H + 1;
            subrects_.push_back({y0, x0, bottom, right});
            colours_.push_back(c);
            for (int32_t yy = y0; yy < bottom; ++yy)
                std::fill(buf + size_t(yy) * size_t(w) + size_t(x0), buf + size_t(yy) * size_t(w) + size_t(right), bg);
        }
    }
}

template <int Bytes>
void CorreEncoder::writePayload(uint32_t bg)
{
    payload_.resize(Bytes + subrects_.size() * (Bytes + 4));
    uint8_t *out = putPixel<Bytes>(payload_.data(), bg);
    for (size_t i = 0; i < subrects_.size(); ++i) {
        const Rect &r = subrects_[i];
        out = putPixel<Bytes>(out, colours_[i]);
        out[0] = clampByte(r.left);
        out[1] = clampByte(r.top);
        out[2] = clampByte(r.width());
        out[3] = clampByte(r.height());
        out += 4;
    }
    output_->writeU32(uint32_t(subrects_.size()));
    output_->writeRaw(payload_.data(), int(payload_.size()));
}

} // namespace Vymora
