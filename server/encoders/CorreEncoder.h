#pragma once
#include "server/encoders/Encoder.h"

#include <utility>
#include <vector>

namespace Vymora {

// Encoding 4: a background colour plus solid subrectangles with one-byte positions and sizes, on
// pieces of at most 128 x 128 pixels.
class CorreEncoder : public Encoder {
public:
    CorreEncoder(IBuffer *output, const PixelFormat &clientFormat);
    ~CorreEncoder() override;

    int32_t encodingType() const override { return Encoding::CoRRE; }
    bool encodeRect(const Rect &rect, const Image *image) override;
    // A grid of 128 x 128 cells from the rect's top-left corner, row of cells by row of cells.
    void splitRect(const Rect &rect, std::vector<Rect> &pieces) override;

private:
    template <int Bytes>
    void encode(const Image &image, const Rect &rect, uint32_t mask);
    uint32_t chooseBackground(int32_t w, int32_t h);
    void findSubrects(int32_t w, int32_t h, uint32_t bg);
    template <int Bytes>
    void writePayload(uint32_t bg);

    std::vector<Rect> subrects_; // relative to the rect being encoded
    std::vector<uint32_t> colours_;
    std::vector<uint32_t> work_;
    std::vector<std::pair<uint32_t, uint32_t>> counts_; // colour, samples
    std::vector<uint8_t> payload_;
};

} // namespace Vymora
