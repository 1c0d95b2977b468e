#pragma once
#include "server/base/Rect.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Vymora::Test {

// A gray client written from the wire format alone: it applies tiles of encodings 25 to 28 with zstd's
// and libjpeg's own decoders and keeps the picture they build. It also remembers which pixels came from
// a JPEG, whose decoded values a server cannot know exactly.
class GrayClient {
public:
    // A new picture of the size, nothing received yet.
    void resize(int32_t width, int32_t height);
    // Applies one tile; false with the reason in error when the payload does not decode, or when a
    // delta names, by its CRC, other bytes than the client holds.
    bool apply(const Rect &tile, int32_t encoding, const std::vector<uint8_t> &payload, std::string &error);
    // Follows a copy of the picture's own pixels, as a CopyRect does.
    void copy(int32_t srcX, int32_t srcY, int32_t dstX, int32_t dstY, int32_t w, int32_t h);

    // The block's bytes, rows back to back.
    std::vector<uint8_t> block(const Rect &r) const;
    uint32_t crcOf(const Rect &r) const;
    // True when any pixel of the block was last written by a JPEG tile or never written.
    bool inexact(const Rect &r) const;

    int32_t width() const { return width_; }
    int32_t height() const { return height_; }

private:
    void store(const Rect &tile, const std::vector<uint8_t> &pixels, bool exact);

    int32_t width_ = 0;
    int32_t height_ = 0;
    std::vector<uint8_t> picture_;
    std::vector<uint8_t> exact_;
};

// Decodes a JPEG with libjpeg into gray bytes; false when it is not a one-component JPEG of that size.
bool decodeGrayJpeg(const std::vector<uint8_t> &jpeg, int width, int height, std::vector<uint8_t> &out);

// Decompresses one zstd frame of exactly n bytes, with prefix (n bytes) as its raw-content prefix when
// not null. False when the frame is damaged, holds another size, or carries a checksum or content size.
bool decodeZstdFrame(const uint8_t *frame, size_t size, size_t n, const uint8_t *prefix, std::vector<uint8_t> &out);

} // namespace Vymora::Test
