/*
 * Gives kernel tests a picture whose guard bytes reveal writes outside its rows. Construction
 * fills everything with sentinel, randomize() changes pixel bytes alone, and paddingIntact()
 * afterwards looks for damage.
 */
#pragma once
#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

namespace kerneltest {

constexpr uint8_t sentinel = 0xA5;

// A BGRA picture with padding after each row; the padding of a target must survive every kernel.
struct PaddedPicture {
    int32_t width = 0;
    int32_t height = 0;
    // Must stay declared before bytes, whose initializer uses it.
    size_t stride = 0;
    std::vector<uint8_t> bytes;

    // The extra last byte guards the end even when pad is 0: a 3 by 2 picture has a stride of 24
    // and 49 bytes.
    PaddedPicture(int32_t w, int32_t h, size_t pad = 12)
        : width(w), height(h), stride(size_t(w) * 4 + pad), bytes(stride * size_t(h) + 1, sentinel)
    {}
    uint8_t *pixel(int32_t x, int32_t y) { return bytes.data() + size_t(y) * stride + size_t(x) * 4; }
    const uint8_t *pixel(int32_t x, int32_t y) const { return bytes.data() + size_t(y) * stride + size_t(x) * 4; }
    uint8_t *data() { return bytes.data(); }
    const uint8_t *data() const { return bytes.data(); }

    void randomize(std::mt19937 &rng)
    {
        for (int32_t y = 0; y < height; ++y)
            for (int32_t x = 0; x < width * 4; ++x)
                pixel(0, y)[x] = uint8_t(rng());
    }
    bool paddingIntact() const
    {
        for (int32_t y = 0; y < height; ++y)
            for (size_t k = size_t(width) * 4; k < stride; ++k)
                if (bytes[size_t(y) * stride + k] != sentinel)
                    return false;
        return bytes.back() == sentinel;
    }
    // Padding takes part too, but width and height are not compared.
    bool operator==(const PaddedPicture &o) const { return bytes == o.bytes; }
};

struct Size {
    int32_t w, h;
};

} // namespace kerneltest
