#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include <jpeglib.h>

namespace Vymora {

// The input layout of a compression.
enum class JpegInput : int32_t {
    Bgrx = 0, // 4 bytes per pixel: B, G, R, X
    Rgbx = 1, // 4 bytes per pixel: R, G, B, X
    Rgb = 2,  // 3 bytes per pixel: R, G, B
    Gray = 3, // 1 byte per pixel
};

class JpegCompressor;

// The memory destination handed to libjpeg, with the way back to its compressor.
struct JpegDestination {
    jpeg_destination_mgr manager;
    JpegCompressor *owner;
};

// libjpeg's classic compression interface as one reusable object: pixels in, a baseline JPEG out in a
// growing memory buffer. Every libjpeg error inside a compression ends that compression with false and
// leaves the object usable. One thread at a time.
class JpegCompressor {
public:
    JpegCompressor();
    ~JpegCompressor();
    JpegCompressor(const JpegCompressor &) = delete;
    JpegCompressor &operator=(const JpegCompressor &) = delete;

    // Stores q clamped to 1..100.
    void setQuality(int q);
    int quality() const { return quality_; }
    // Points row i at base + i * stride for i below rows; the table only grows.
    void setRows(const uint8_t *base, int rows, int stride);
    // Compresses height rows of the row table; hSamp x vSamp are the luma sampling factors.
    bool compress(int width, int height, JpegInput input, int hSamp, int vSamp);

    bool compressRgb(const uint8_t *pixels, int width, int height, int stride);
    // 4:4:4, or 4:2:2 with subsampleH, or 4:2:0 with both.
    bool compress32(const uint8_t *pixels, int width, int height, int stride, bool bgrx, bool subsampleH,
                    bool subsampleV);
    // A stride of 0 or less means width.
    bool compressGray(const uint8_t *pixels, int width, int height, int stride);

    // The JPEG of the last successful compression; valid until the next one.
    const uint8_t *data() const { return output_.get(); }
    size_t size() const { return size_; }
    size_t capacity() const { return capacity_; }

private:
    // libjpeg's error manager followed by the recovery point of the compression in progress.
    struct ErrorManager {
        jpeg_error_mgr base;
        void *recovery;
    };

    static void onError(j_common_ptr cinfo);
    static void onMessage(j_common_ptr cinfo);
    static void initDestination(j_compress_ptr cinfo);
    static boolean emptyOutputBuffer(j_compress_ptr cinfo);
    static void termDestination(j_compress_ptr cinfo);
    // Grows the output by one step, keeping what it holds; false when there is no memory for it.
    bool growOutput();

    // The output grows with realloc, so it goes back with free.
    struct FreeOutput {
        void operator()(uint8_t *p) const;
    };

    jpeg_compress_struct cinfo_;
    ErrorManager errors_;
    std::unique_ptr<JpegDestination> destination_;
    std::unique_ptr<uint8_t, FreeOutput> output_;
    size_t capacity_ = 0;
    size_t size_ = 0;
    int quality_ = 75;
    std::vector<JSAMPROW> rows_;
};

} // namespace Vymora
