#pragma once
#include "server/encoders/Encoder.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace Vymora {

class JpegCompressor;

// Encoding 21 with HyperJPG switched off: each rectangle becomes one JPEG at the configured quality,
// preceded by its u32 length in the own client protocol mode.
class JPGEncoder : public Encoder {
public:
    JPGEncoder(IBuffer *output, const PixelFormat &clientFormat, int quality);
    ~JPGEncoder() override;

    int32_t encodingType() const override { return Encoding::Jpeg; }
    bool encodeRect(const Rect &rect, const Image *image) override;
    bool takesNativeImage() const override { return true; }

    // Stores q clamped to 1..100 in the encoder and its compressor.
    void setQuality(int q);
    int quality() const { return quality_; }

protected:
    // Compresses a rect of the image: a one-component JPEG from gray levels when grayJpeg is set, else
    // straight from BGRX or RGBX rows with the given chroma subsampling, else from generic RGB triples
    // (4:4:4). The labels name the slow paths in the once-per-process notice.
    static bool compressRegion(JpegCompressor &compressor, const Rect &rect, const Image &image, bool grayJpeg,
                               bool subsampleH, bool subsampleV, const char *grayLabel, const char *rgbLabel);
    // Whether rects are coded gray: full gray mode, or a red-only client format.
    bool codesGray() const;
    // One JPEG of encoding 21: its u32 length first in the own client protocol mode, then its bytes.
    void writeJpeg(const uint8_t *data, size_t size);

private:
    std::unique_ptr<JpegCompressor> compressor_;
    int quality_;
};

} // namespace Vymora
