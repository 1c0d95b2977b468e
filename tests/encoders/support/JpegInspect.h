#pragma once
#include "server/base/Image.h"
#include "server/base/Rect.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Vymora::Test {

// What a JPEG's headers say, read with the library's own decompressor.
struct JpegHeader {
    bool ok = false;
    int width = 0;
    int height = 0;
    int components = 0;
    int hSamp = 0; // luma sampling factors: 1x1 = 4:4:4, 2x1 = 4:2:2, 2x2 = 4:2:0
    int vSamp = 0;
    bool chromaFull = true; // every chroma component 1x1
    int quality = 0;        // the quality whose standard luma table this is; 0 when none matches
};
JpegHeader readJpegHeader(const uint8_t *data, size_t size);
inline JpegHeader readJpegHeader(const std::vector<uint8_t> &jpeg) { return readJpegHeader(jpeg.data(), jpeg.size()); }

// A picture decoded by the reference djpeg program: 1 (gray) or 3 (RGB) bytes per pixel.
struct Picture {
    int width = 0;
    int height = 0;
    int channels = 0;
    std::vector<uint8_t> pixels;
};
// False (with a test failure) when djpeg rejects the stream.
bool decodeWithDjpeg(const uint8_t *data, size_t size, Picture &out);

// The rect of a native (BGRX) image as R, G, B triples.
std::vector<uint8_t> rgbTriples(const Image &image, const Rect &rect);

// The library itself, compressing RGB triples (or gray bytes when components is 1) with the settings
// the server uses: slow accurate DCT, optimised Huffman tables, baseline, the given quality and luma
// sampling factors.
std::vector<uint8_t> libraryJpeg(const std::vector<uint8_t> &pixels, int width, int height, int components,
                                 int quality, int hSamp, int vSamp);

// Mean absolute difference per sample between a decoded picture and the RGB triples it came from
// (gray pictures are compared with each triple's BT.601 level).
double meanError(const Picture &picture, const std::vector<uint8_t> &rgb);

// Decodes a JPEG with djpeg and compares it with the source triples; huge when it does not decode.
double decodedError(const std::vector<uint8_t> &jpeg, const std::vector<uint8_t> &rgb);

// The error of the library's own JPEG of the triples (their BT.601 gray levels when components is 1)
// at the given settings: what a JPEG of those pixels may cost at best.
double libraryError(const std::vector<uint8_t> &rgb, int width, int height, int components, int quality,
                    int hSamp, int vSamp);

} // namespace Vymora::Test
