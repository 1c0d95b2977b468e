#pragma once
// A ZRLE client's reading end for the end-to-end benchmarks: it takes the rectangles of one
// FramebufferUpdate (ZRLE or Raw, 32-bit pixels of depth 24, blue in the lowest byte) and finds the
// value of one pixel in them, which a benchmark writes a present's number into.
#include <zlib.h>

#include <cstdint>
#include <vector>

namespace Vymora {
namespace Bench {

class ZrleReader {
public:
    ZrleReader();
    ~ZrleReader();
    ZrleReader(const ZrleReader &) = delete;
    ZrleReader &operator=(const ZrleReader &) = delete;

    // One rectangle's data (for ZRLE without its length); the connection's stream goes on through
    // every call, so each rectangle must be given in order. False when the data cannot be read.
    bool rect(int32_t x, int32_t y, int32_t w, int32_t h, int32_t encoding, const std::vector<uint8_t> &data);

    // Where to look, and what was last found there (-1: not in any rectangle since the last take).
    int32_t markX = 0;
    int32_t markY = 0;
    int64_t takeMark();
    // Frees what a rectangle left behind when it holds more than keep bytes.
    void release(size_t keep);

private:
    bool inflateAll(const std::vector<uint8_t> &data);
    bool tiles(int32_t x, int32_t y, int32_t w, int32_t h);
    bool tile(int32_t x, int32_t y, int32_t w, int32_t h);

    z_stream stream{};
    std::vector<uint8_t> plain;
    size_t at = 0;
    int64_t mark = -1;
};

} // namespace Bench
} // namespace Vymora
