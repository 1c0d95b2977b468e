// Gray tiles on 1584x1184 frames: the encoder's tile sets beside the library ceiling, the same tiles'
// zstd lossless, zstd with prefix and libjpeg gray compressions called one after another on one thread.
#include "bench/support/BenchFrames.h"
#include "server/encoders/GrayEncoder.h"
#include "server/encoders/GrayLevels.h"
#include "server/encoders/JpegChooser.h"
#include "server/encoders/JpegCompressor.h"

#include <benchmark/benchmark.h>
#include <zstd.h>

#include <cmath>
#include <random>

namespace Vymora {
namespace {

// Times encoding a picture in gray two ways over the same tiles: through the encoder's tile sets,
// and through direct zstd and libjpeg calls. Both build the same pair of pictures, split the same
// area into tiles with a GrayEncoder, and report through the same counters, so their rates and
// byte totals can be read side by side. A small change needs the first picture as reference: the
// encoder gets it from an untimed encode, the library loop from gray copies made before timing.
// Arguments travel as plain integers and are cast back to the enums.
const int32_t W = 1584, H = 1184;
const Rect changed = Rect::fromXywh(600, 400, 400, 300);

enum Content { Desktop = 0, Photo = 1 };
enum Case { FirstFrame = 0, SmallChange = 1 };

// Smooth colour fields with sensor grain, seeded so two pictures differ everywhere.
Image photoFrame(unsigned seed)
{
    Image image;
    image.allocate(W, H, nativePixelFormat());
    std::mt19937 rng(seed);
    const double p = double(seed % 17);
    for (int32_t y = 0; y < H; ++y) {
        uint8_t *row = image.pixels.data() + size_t(y) * size_t(W) * 4;
        for (int32_t x = 0; x < W; ++x) {
            // The wave stays within -1.5 to 1.5, so with grain of -4 to 4 blue lies in 26 to 214,
            // green in 1 to 219 and red in 56 to 224; the clamps below only guard against changed
            // constants.
            const double a = std::sin(x * 0.011 + p) * std::cos(y * 0.017 - p) + 0.5 * std::sin((x + y) * 0.031);
            const int grain = int(rng() % 9) - 4;
            row[x * 4 + 0] = uint8_t(std::clamp(120 + int(60 * a) + grain, 0, 255));
            row[x * 4 + 1] = uint8_t(std::clamp(110 - int(70 * a) + grain, 0, 255));
            row[x * 4 + 2] = uint8_t(std::clamp(140 + int(80 * std::cos(a * 2)) + grain, 0, 255));
            row[x * 4 + 3] = 0;
        }
    }
    return image;
}

// Two frames that differ inside `changed` only; null after marking the benchmark skipped.
const Image *framePair(benchmark::State &state, Content content, Image &second)
{
    // Built once, on the first call for either content, and kept for the whole run, so the
    // returned pointer outlives the benchmark using it.
    static const Image photoA = photoFrame(1), photoB = photoFrame(2);
    const Image *a = &photoA, *b = &photoB;
    if (content == Desktop) {
        const std::vector<Image> *frames = Bench::desktopFramesOrSkip(state, 2);
        if (!frames)
            return nullptr;
        a = &(*frames)[0], b = &(*frames)[1];
    }
    // The whole copy must come first: it makes everything outside the rectangle identical, and the
    // patch from the other picture then supplies the only difference.
    second = *a;
    second.copyRect(*b, changed.left, changed.top, changed);
    return a;
}

std::vector<Rect> tilesOf(GrayEncoder &encoder, Case c)
{
    std::vector<Rect> tiles;
    // Rect takes top, left, bottom, right, hence H before W.
    encoder.splitRect(c == FirstFrame ? Rect{0, 0, H, W} : changed, tiles);
    return tiles;
}

void setCounters(benchmark::State &state, const std::vector<Rect> &tiles, uint64_t bytesPerFrame)
{
    int64_t pixels = 0;
    for (const Rect &t : tiles)
        pixels += t.area();
    // The value is one iteration's pixels, which the library multiplies by the iterations and
    // divides by the time. Tiles covering the frame once give 1584 x 1184 = 1.875456 Mpx an
    // iteration.
    state.counters["Mpx/s"] = benchmark::Counter(double(pixels) / 1e6, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["bytes/frame"] = double(bytesPerFrame);
}

// Args: content, case, workers (0: the pool's default).
void BM_GrayEncodeTileSet(benchmark::State &state)
{
    const Content content = Content(state.range(0));
    const Case c = Case(state.range(1));
    Image second;
    const Image *first = framePair(state, content, second);
    if (!first)
        return;
    GrayEncoder encoder(nullptr, nativePixelFormat(), 75, int(state.range(2)));
    const std::vector<Rect> tiles = tilesOf(encoder, c);
    std::vector<Encoder::TilePayload> payloads;
    // Untimed: it hands the encoder the whole first picture, so the first timed small change
    // already has something to differ from.
    encoder.encodeTileSet(tilesOf(encoder, FirstFrame), first, payloads);
    uint64_t bytes = 0;
    bool flip = false;
    for (auto _ : state) {
        // A first frame each time; or the change and back again, each on the model of the other.
        if (c == FirstFrame)
            encoder.resetReference();
        else
            flip = !flip;
        // With the small change, flip turns true before the first encode, so the pictures go
        // second, first, second and so on; no iteration repeats the picture before it.
        if (!encoder.encodeTileSet(tiles, c == SmallChange && flip ? &second : first, payloads)) {
            state.SkipWithError("encodeTileSet failed");
            return;
        }
        bytes = 0;
        for (const Encoder::TilePayload &p : payloads)
            bytes += p.bytes.size();
    }
    // The label shows the real pool size, which the argument 0 leaves open.
    state.SetLabel(std::to_string(encoder.poolWorkers()) + " workers");
    setCounters(state, tiles, bytes);
}

// The same tiles straight through the libraries on this thread: lossless and JPEG for every tile, and
// the prefix frame where the encoder has a reference (the small change).
void BM_GrayLibraryCeiling(benchmark::State &state)
{
    const Content content = Content(state.range(0));
    const Case c = Case(state.range(1));
    Image second;
    const Image *first = framePair(state, content, second);
    if (!first)
        return;
    GrayEncoder splitter(nullptr, nativePixelFormat(), 75, 1);
    const std::vector<Rect> tiles = tilesOf(splitter, c);
    std::vector<std::vector<uint8_t>> gray(tiles.size()), reference(tiles.size());
    std::vector<int> quality(tiles.size());
    for (size_t i = 0; i < tiles.size(); ++i) {
        // Gray conversion and the choice of quality happen before the timed loop, so the ceiling
        // measures compression calls alone.
        toGray(c == SmallChange ? &second : first, tiles[i], gray[i]);
        toGray(first, tiles[i], reference[i]);
        quality[i] = chooseJpeg(tiles[i], first, false).quality;
    }
    ZSTD_CCtx *context = ZSTD_createCCtx();
    ZSTD_CCtx_setParameter(context, ZSTD_c_compressionLevel, 3);
    // A window of 2^18 bytes holds a 65536-byte tile together with a prefix of the same size.
    ZSTD_CCtx_setParameter(context, ZSTD_c_windowLog, 18);
    ZSTD_CCtx_setParameter(context, ZSTD_c_checksumFlag, 0);
    ZSTD_CCtx_setParameter(context, ZSTD_c_contentSizeFlag, 0);
    JpegCompressor jpeg;
    // Enough for gray tiles of up to 256 x 256 at one byte a pixel; larger tiles would need a
    // larger bound.
    std::vector<uint8_t> out(ZSTD_compressBound(256 * 256));
    uint64_t bytes = 0;
    for (auto _ : state) {
        bytes = 0;
        for (size_t i = 0; i < tiles.size(); ++i) {
            const size_t n = gray[i].size();
            // Resets the session only, so the parameters set above stay in force for each frame.
            ZSTD_CCtx_reset(context, ZSTD_reset_session_only);
            size_t best = ZSTD_compress2(context, out.data(), out.size(), gray[i].data(), n);
            if (c == SmallChange) {
                ZSTD_CCtx_reset(context, ZSTD_reset_session_only);
                // A prefix serves just the next frame, so it is set again for each tile. The
                // reference covers the same rectangle, so n is its length too.
                ZSTD_CCtx_refPrefix(context, reference[i].data(), n);
                best = std::min(best, 4 + ZSTD_compress2(context, out.data(), out.size(), gray[i].data(), n));
            }
            jpeg.setQuality(quality[i]);
            // If JPEG fails, the smaller zstd size stands.
            if (jpeg.compressGray(gray[i].data(), tiles[i].width(), tiles[i].height(), tiles[i].width()))
                best = std::min(best, jpeg.size());
            bytes += best;
        }
        benchmark::DoNotOptimize(out.data());
    }
    ZSTD_freeCCtx(context);
    setCounters(state, tiles, bytes);
}

void contentsAndCases(benchmark::internal::Benchmark *b, bool workers)
{
    for (int content : {Desktop, Photo}) {
        for (int c : {FirstFrame, SmallChange}) {
            if (workers) {
                b->Args({content, c, 0});
                b->Args({content, c, 1});
            } else {
                b->Args({content, c});
            }
        }
    }
    // Wall time, because the calling thread's processor time would miss work done on pool workers.
    b->UseRealTime()->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_GrayLibraryCeiling)->Apply([](benchmark::internal::Benchmark *b) { contentsAndCases(b, false); });
BENCHMARK(BM_GrayEncodeTileSet)->Apply([](benchmark::internal::Benchmark *b) { contentsAndCases(b, true); });

} // namespace
} // namespace Vymora

BENCHMARK_MAIN();
