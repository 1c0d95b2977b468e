// The lossless encoders (Hextile, Zlib, ZlibHex, ZRLE) on full 1584x1184 BGRX frames of three kinds:
// the desktop-like frames, a photo-like picture and a test pattern (checkerboard, colour cells, ramps
// and noise). Beside them, plain deflate at the same level over the same raw 32-bit bytes, through
// one stream with a sync flush per frame as the encoders use it. Counters: bytes/s of input pixels
// (4 bytes each), the time per frame, and the output bytes per frame.
#include "server/base/IBuffer.h"
#include "server/encoders/HextileEncoder.h"
#include "server/encoders/ZRLEEncoder.h"
#include "server/encoders/ZlibEncoder.h"
#include "server/encoders/ZlibHexEncoder.h"
#include "support/BenchFrames.h"

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

using namespace Vymora;

namespace {

const int32_t frameWidth = 1584;
const int32_t frameHeight = 1184;
const int desktopFrameCount = 8;

// Counts what an encoder writes, keeping nothing.
class CountingBuffer : public IBuffer {
public:
    IBuffer &writeI64(int64_t) override { return add(8); }
    IBuffer &writeU64(uint64_t) override { return add(8); }
    IBuffer &writeI32(int32_t) override { return add(4); }
    IBuffer &writeU32(uint32_t) override { return add(4); }
    IBuffer &writeI16(int16_t) override { return add(2); }
    IBuffer &writeU16(uint16_t) override { return add(2); }
    IBuffer &writeI8(int8_t) override { return add(1); }
    IBuffer &writeU8(uint8_t) override { return add(1); }
    int writeRaw(const void *, int n) override
    {
        total += n > 0 ? n : 0;
        return n > 0 ? n : 0;
    }
    void flush() override {}
    int64_t pending() const override { return 0; }
    int64_t totalWritten() const override { return total; }
    bool isOpen() const override { return true; }

    int64_t total = 0;

private:
    IBuffer &add(int n)
    {
        total += n;
        return *this;
    }
};

Image blankFrame()
{
    Image image;
    image.allocate(frameWidth, frameHeight, nativePixelFormat());
    return image;
}

void setPixel(Image &image, int32_t x, int32_t y, int r, int g, int b)
{
    uint8_t *p = image.pixels.data() + (size_t(y) * size_t(frameWidth) + size_t(x)) * 4;
    p[0] = uint8_t(b), p[1] = uint8_t(g), p[2] = uint8_t(r), p[3] = 255;
}

// Smooth shapes and shading with sensor-like noise: nearly every pixel differs from its neighbours.
std::vector<Image> photoFrames()
{
    std::vector<Image> frames;
    std::mt19937 rng(7);
    for (int f = 0; f < 2; ++f) {
        Image image = blankFrame();
        for (int32_t y = 0; y < frameHeight; ++y)
            for (int32_t x = 0; x < frameWidth; ++x) {
                const double u = x / double(frameWidth), v = y / double(frameHeight);
                const double shade = 0.5 + 0.5 * std::sin(6.0 * u + 4.0 * v + f) * std::cos(5.0 * v - 3.0 * u);
                const int n = int(rng() % 9) - 4;
                setPixel(image, x, y, int(40 + 180 * shade * u) + n, int(60 + 150 * shade) + n,
                         int(200 - 150 * v * shade) + n);
            }
        frames.push_back(std::move(image));
    }
    return frames;
}

// A checkerboard, cells of solid colour, ramps and a band of noise, moved by one pixel per frame.
std::vector<Image> patternFrames()
{
    std::vector<Image> frames;
    std::mt19937 rng(3);
    for (int f = 0; f < 2; ++f) {
        Image image = blankFrame();
        for (int32_t y = 0; y < frameHeight; ++y)
            for (int32_t x = 0; x < frameWidth; ++x) {
                if (y < frameHeight / 4) {
                    const int c = ((x + f) / 32 + y / 32) & 1 ? 255 : 0;
                    setPixel(image, x, y, c, c, c);
                } else if (y < frameHeight / 2) {
                    const int cell = x / 99 + 16 * (y / 74);
                    setPixel(image, x, y, (cell * 53) & 255, (cell * 97) & 255, (cell * 31) & 255);
                } else if (y < 3 * frameHeight / 4) {
                    setPixel(image, x, y, x * 255 / frameWidth, y & 255, 255 - x * 255 / frameWidth);
                } else {
                    const uint32_t n = rng();
                    setPixel(image, x, y, n & 255, (n >> 8) & 255, (n >> 16) & 255);
                }
            }
        frames.push_back(std::move(image));
    }
    return frames;
}

// Frames of the kind named by the first argument (0 desktop, 1 photo, 2 test pattern); null when skipped.
const std::vector<Image> *framesOf(benchmark::State &state)
{
    static const std::vector<Image> photo = photoFrames();
    static const std::vector<Image> pattern = patternFrames();
    switch (state.range(0)) {
    case 0: {
        const std::vector<Image> *frames = Bench::desktopFramesOrSkip(state, desktopFrameCount);
        return frames;
    }
    case 1: return &photo;
    default: return &pattern;
    }
}

void report(benchmark::State &state, int64_t outputBytes)
{
    const int64_t frames = int64_t(state.iterations());
    state.SetBytesProcessed(frames * int64_t(frameWidth) * frameHeight * 4);
    state.counters["bytes/frame"] = benchmark::Counter(double(outputBytes) / double(frames > 0 ? frames : 1));
    static const char *kinds[] = {"desktop", "photo", "test pattern"};
    state.SetLabel(kinds[state.range(0)]);
}

template <typename EncoderType>
void BM_encoder(benchmark::State &state)
{
    const std::vector<Image> *frames = framesOf(state);
    if (!frames)
        return;
    CountingBuffer out;
    EncoderType encoder(&out, nativePixelFormat());
    std::vector<Rect> pieces;
    encoder.splitRect(Rect {0, 0, frameHeight, frameWidth}, pieces);
    size_t next = 0;
    for (auto _ : state) {
        const Image &frame = (*frames)[next++ % frames->size()];
        for (const Rect &piece : pieces)
            if (!encoder.encodeRect(piece, &frame))
                state.SkipWithError("encoder failed");
    }
    report(state, out.total);
}

// Plain deflate of the raw frame bytes at the encoders' level, one stream, a sync flush per frame.
void BM_plainDeflate(benchmark::State &state)
{
    const std::vector<Image> *frames = framesOf(state);
    if (!frames)
        return;
    z_stream stream {};
    deflateInit(&stream, Z_DEFAULT_COMPRESSION);
    std::vector<uint8_t> out(deflateBound(&stream, uLong(frameWidth) * frameHeight * 4) + 64);
    int64_t total = 0;
    size_t next = 0;
    for (auto _ : state) {
        const Image &frame = (*frames)[next++ % frames->size()];
        stream.next_in = const_cast<Bytef *>(frame.data());
        stream.avail_in = uInt(frame.byteCount());
        stream.next_out = out.data();
        stream.avail_out = uInt(out.size());
        deflate(&stream, Z_SYNC_FLUSH);
        total += int64_t(out.size() - stream.avail_out);
    }
    deflateEnd(&stream);
    report(state, total);
}

void frameKinds(benchmark::internal::Benchmark *b)
{
    b->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();
}

} // namespace

BENCHMARK(BM_plainDeflate)->Apply(frameKinds);
BENCHMARK_TEMPLATE(BM_encoder, ZRLEEncoder)->Apply(frameKinds);
BENCHMARK_TEMPLATE(BM_encoder, ZlibEncoder)->Apply(frameKinds);
BENCHMARK_TEMPLATE(BM_encoder, ZlibHexEncoder)->Apply(frameKinds);
BENCHMARK_TEMPLATE(BM_encoder, HextileEncoder)->Apply(frameKinds);

BENCHMARK_MAIN();
