// HyperJPG on 1584x1184 frames, desktop-like and photo-like, with its worker pool and on one thread,
// beside libjpeg-turbo compressing the same 256x256 tiles at the same settings (slow accurate DCT,
// optimised Huffman tables, each tile's quality and subsampling) in one plain loop: the library's own
// ceiling. Rates are of input bytes (32-bit pixels); per_core divides the rate by the threads at work.
// The pool series runs the same per-tile work (chooser, compression, copy out) on 1 to 4 workers.
#include "server/encoders/EncodePool.h"
#include "server/encoders/HyperJPGEncoder.h"
#include "server/encoders/JpegChooser.h"
#include "server/encoders/JpegCompressor.h"
#include "support/BenchFrames.h"
#include "support/NullBuffer.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

using namespace Vymora;

namespace {

// A photograph stand-in: smooth colour fields with fine grain, more than 256 colours in every tile.
const Image &photoFrame()
{
    static Image frame = [] {
        Image image;
        image.allocate(1584, 1184, nativePixelFormat());
        uint32_t seed = 7;
        for (int32_t y = 0; y < image.height; ++y) {
            for (int32_t x = 0; x < image.width; ++x) {
                seed = seed * 1664525u + 1013904223u;
                const int grain = int(seed >> 27) - 16;
                const double u = x / 97.0, v = y / 83.0;
                const int r = int(128 + 90 * std::sin(u) * std::cos(v * 0.7)) + grain;
                const int g = int(120 + 80 * std::sin(u * 0.6 + v)) + grain / 2;
                const int b = int(110 + 70 * std::cos(u * 0.3 - v * 1.3)) - grain;
                uint8_t *p = image.pixels.data() + (size_t(y) * size_t(image.width) + size_t(x)) * 4;
                p[0] = uint8_t(std::clamp(b, 0, 255)), p[1] = uint8_t(std::clamp(g, 0, 255));
                p[2] = uint8_t(std::clamp(r, 0, 255)), p[3] = 0;
            }
        }
        return image;
    }();
    return frame;
}

// Argument 0: desktop frame 0; 1: the photo-like frame.
const Image *frameOrSkip(benchmark::State &state)
{
    state.SetLabel(state.range(0) == 0 ? "desktop" : "photo");
    if (state.range(0) == 1)
        return &photoFrame();
    const std::vector<Image> *frames = Bench::desktopFramesOrSkip(state, 1);
    return frames ? &(*frames)[0] : nullptr;
}

std::vector<Rect> frameTiles(Encoder &encoder, const Image &frame)
{
    std::vector<Rect> tiles;
    encoder.splitRect({0, 0, frame.height, frame.width}, tiles);
    return tiles;
}

void report(benchmark::State &state, const Image &frame, int threads, size_t outBytes)
{
    const double bytes = double(state.iterations()) * double(frame.byteCount());
    state.SetBytesProcessed(int64_t(bytes));
    state.counters["per_core"] = benchmark::Counter(bytes / threads, benchmark::Counter::kIsRate,
                                                    benchmark::Counter::kIs1024);
    state.counters["threads"] = threads;
    state.counters["out_bytes"] = double(outBytes);
}

// The whole frame as one tile set, compressed on the encoder's pool.
void BM_HyperJPG_Pool(benchmark::State &state)
{
    const Image *frame = frameOrSkip(state);
    if (!frame)
        return;
    Bench::NullBuffer sink;
    HyperJPGEncoder encoder(&sink, nativePixelFormat());
    const std::vector<Rect> tiles = frameTiles(encoder, *frame);
    std::vector<Encoder::TilePayload> payloads;
    size_t outBytes = 0;
    for (auto _ : state) {
        if (!encoder.encodeTileSet(tiles, frame, payloads))
            state.SkipWithError("tile set failed");
        outBytes = 0;
        for (const Encoder::TilePayload &p : payloads)
            outBytes += p.bytes.size();
    }
    report(state, *frame, encoder.poolWorkers(), outBytes);
}

// The same tiles one at a time: each one-tile set runs on the calling thread.
void BM_HyperJPG_OneThread(benchmark::State &state)
{
    const Image *frame = frameOrSkip(state);
    if (!frame)
        return;
    Bench::NullBuffer sink;
    HyperJPGEncoder encoder(&sink, nativePixelFormat());
    const std::vector<Rect> tiles = frameTiles(encoder, *frame);
    std::vector<Encoder::TilePayload> payloads;
    std::vector<Rect> one(1);
    size_t outBytes = 0;
    for (auto _ : state) {
        outBytes = 0;
        for (const Rect &tile : tiles) {
            one[0] = tile;
            if (!encoder.encodeTileSet(one, frame, payloads))
                state.SkipWithError("tile failed");
            outBytes += payloads[0].bytes.size();
        }
    }
    report(state, *frame, 1, outBytes);
}

// The ceiling: the library alone, one compress object, the same tiles and settings, BGRX rows in place.
void BM_LibjpegTiles(benchmark::State &state)
{
    const Image *frame = frameOrSkip(state);
    if (!frame)
        return;
    Bench::NullBuffer sink;
    HyperJPGEncoder splitter(&sink, nativePixelFormat());
    const std::vector<Rect> tiles = frameTiles(splitter, *frame);
    std::vector<JpegChoice> choices;
    for (const Rect &tile : tiles)
        choices.push_back(chooseJpeg(tile, frame, true));

    jpeg_compress_struct cinfo;
    jpeg_error_mgr errors;
    cinfo.err = jpeg_std_error(&errors);
    jpeg_create_compress(&cinfo);
    unsigned char *buffer = nullptr;
    unsigned long size = 0;
    std::vector<JSAMPROW> rows(256);
    size_t outBytes = 0;
    for (auto _ : state) {
        outBytes = 0;
        for (size_t t = 0; t < tiles.size(); ++t) {
            const Rect &tile = tiles[t];
            jpeg_mem_dest(&cinfo, &buffer, &size);
            cinfo.image_width = JDIMENSION(tile.width());
            cinfo.image_height = JDIMENSION(tile.height());
            cinfo.input_components = 4;
            cinfo.in_color_space = JCS_EXT_BGRX;
            jpeg_set_defaults(&cinfo);
            jpeg_set_quality(&cinfo, choices[t].quality, TRUE);
            cinfo.dct_method = JDCT_ISLOW;
            cinfo.optimize_coding = TRUE;
            cinfo.comp_info[0].h_samp_factor = 1 + choices[t].subsampleH;
            cinfo.comp_info[0].v_samp_factor = 1;
            for (int32_t y = 0; y < tile.height(); ++y)
                rows[size_t(y)] = const_cast<JSAMPROW>(frame->row(tile.top + y) + size_t(tile.left) * 4);
            jpeg_start_compress(&cinfo, TRUE);
            jpeg_write_scanlines(&cinfo, rows.data(), JDIMENSION(tile.height()));
            jpeg_finish_compress(&cinfo);
            outBytes += size;
        }
    }
    jpeg_destroy_compress(&cinfo);
    std::free(buffer);
    report(state, *frame, 1, outBytes);
}

// The per-tile work of HyperJPG (chooser, compression, copy out) on a pool of range(1) workers.
void BM_PoolScaling(benchmark::State &state)
{
    const Image *frame = frameOrSkip(state);
    if (!frame)
        return;
    Bench::NullBuffer sink;
    HyperJPGEncoder splitter(&sink, nativePixelFormat());
    const std::vector<Rect> tiles = frameTiles(splitter, *frame);
    const int workers = int(state.range(1));
    EncodePool pool(workers);
    std::vector<EncodePool::Job> jobs;
    for (const Rect &tile : tiles) {
        jobs.push_back([tile, frame](JpegCompressor &c, std::vector<uint8_t> &out) {
            const JpegChoice choice = chooseJpeg(tile, frame, true);
            c.setQuality(choice.quality);
            if (!c.compress32(frame->row(tile.top) + size_t(tile.left) * 4, tile.width(), tile.height(),
                              int(frame->rowBytes()), true, choice.subsampleH, false))
                return false;
            out.assign(c.data(), c.data() + c.size());
            return true;
        });
    }
    std::vector<std::vector<uint8_t>> outputs;
    for (auto _ : state) {
        if (!pool.run(jobs, outputs))
            state.SkipWithError("batch failed");
    }
    size_t outBytes = 0;
    for (const std::vector<uint8_t> &o : outputs)
        outBytes += o.size();
    report(state, *frame, workers, outBytes);
}

} // namespace

BENCHMARK(BM_LibjpegTiles)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HyperJPG_OneThread)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HyperJPG_Pool)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PoolScaling)->ArgsProduct({{0, 1}, {1, 2, 3, 4}})->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
