#include "server/kernels/ChannelOrder.h"
#include "tests/kernels/support/PaddedPicture.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

using namespace Vymora::PixelKernels;
using namespace kerneltest;

// Runs around every vector step's boundary, from odd offsets so that no load is aligned: the vector
// path gives the scalar one's bytes and writes nothing past the run.
TEST(ChannelOrderTest, VectorAndScalarSwapsGiveTheSameBytes)
{
    const uint64_t lengths[] = {0, 1, 2, 7, 15, 16, 17, 31, 32, 33, 63, 64, 65, 127, 128, 129, 1000, 4099};
    std::mt19937 rng(7);
    for (uint64_t n : lengths) {
        for (uint64_t offset : {0, 1, 3}) {
            std::vector<uint8_t> source(offset + 4 * n);
            for (uint8_t &b : source)
                b = uint8_t(rng());
            std::vector<uint8_t> fast(4 * n + 4, sentinel), slow(4 * n + 4, sentinel);
            swapRedBlue32(source.data() + offset, fast.data(), n);
            scalar::swapRedBlue32(source.data() + offset, slow.data(), n);
            EXPECT_EQ(fast, slow) << n << " pixels from offset " << offset;
            EXPECT_EQ(fast[4 * n], sentinel) << "wrote past " << n << " pixels";
        }
    }
}

TEST(ChannelOrderTest, SwapExchangesBytesZeroAndTwoAndKeepsTheRest)
{
    const uint8_t pixel[] = {1, 2, 3, 4};
    uint8_t out[4] = {};
    swapRedBlue32(pixel, out, 1);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 4), (std::vector<uint8_t>{3, 2, 1, 4}));
}
