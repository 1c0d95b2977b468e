#pragma once
#include "server/base/PixelFormat.h"
#include "tests/encoders/support/ReferenceDecoder.h"

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Vymora::Test {

// Client-side decoders of the lossless encodings, written from the encodings' definitions. Each
// draws one rectangle's payload at (x, y) of the canvas and returns the bytes it used, or 0 when
// the payload is malformed, runs short, or leaves compressed data behind.

// Hextile. A tile that leans on a background or foreground no earlier tile of the rect gave (or
// that a raw tile made undefined) counts as malformed.
size_t decodeHextile(const uint8_t *data, size_t size, const PixelFormat &format, int32_t x, int32_t y,
                     int32_t w, int32_t h, Canvas &canvas);

// One client inflate stream, fed piece by piece. A piece must inflate completely by itself and end
// on a sync-flush boundary.
class Inflater {
public:
    Inflater();
    ~Inflater();
    Inflater(const Inflater &) = delete;
    Inflater &operator=(const Inflater &) = delete;
    bool inflatePiece(const uint8_t *data, size_t size, std::vector<uint8_t> &out);

private:
    z_stream stream_ {};
};

// The decoders below keep their inflate streams for the whole session, as a client does.
class ZlibDecoder {
public:
    size_t decode(const uint8_t *data, size_t size, const PixelFormat &format, bool littleEndian, int32_t x,
                  int32_t y, int32_t w, int32_t h, Canvas &canvas);

private:
    Inflater inflater_;
};

// Also holds the server to its own choices: raw tiles go through the raw stream, and other tile
// data is compressed exactly when it is longer than 16 bytes.
class ZlibHexDecoder {
public:
    size_t decode(const uint8_t *data, size_t size, const PixelFormat &format, bool littleEndian, int32_t x,
                  int32_t y, int32_t w, int32_t h, Canvas &canvas);

private:
    Inflater raw_;
    Inflater encoded_;
};

class ZrleDecoder {
public:
    size_t decode(const uint8_t *data, size_t size, const PixelFormat &format, bool littleEndian, int32_t x,
                  int32_t y, int32_t w, int32_t h, Canvas &canvas);

private:
    Inflater inflater_;
};

} // namespace Vymora::Test
