// The translator and the Raw and CoRRE encoders on a desktop-like 1584x1184 BGRX frame, next to memcpy
// of the same frame. Rates are of input bytes (32-bit pixels); the encoders also report the bytes they
// wrote per frame.
#include "server/base/IBuffer.h"
#include "server/encoders/Color.h"
#include "server/encoders/EncoderSet.h"
#include "support/BenchFrames.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

using namespace Vymora;

namespace {

// Takes bytes like a link's buffer: copied into a 100 KiB block that is "flushed" when full.
class SinkBuffer : public IBuffer {
public:
    // The integer writers pass their bytes to put() in the host's order, with no swap; signed
    // values go through the unsigned overload of the same width.
    IBuffer &writeI64(int64_t v) override { return writeU64(uint64_t(v)); }
    IBuffer &writeU64(uint64_t v) override { return put(&v, 8); }
    IBuffer &writeI32(int32_t v) override { return writeU32(uint32_t(v)); }
    IBuffer &writeU32(uint32_t v) override { return put(&v, 4); }
    IBuffer &writeI16(int16_t v) override { return writeU16(uint16_t(v)); }
    IBuffer &writeU16(uint16_t v) override { return put(&v, 2); }
    IBuffer &writeI8(int8_t v) override { return writeU8(uint8_t(v)); }
    IBuffer &writeU8(uint8_t v) override { return put(&v, 1); }
    // Splits the input wherever the block fills. From an empty block, 250000 bytes go in as
    // 102400, 102400 and 45200, with two flushes on the way. A zero or negative n copies nothing
    // and returns 0.
    int writeRaw(const void *data, int n) override
    {
        const uint8_t *p = static_cast<const uint8_t *>(data);
        for (int left = n; left > 0;) {
            // Flushing before the chunk is sized leaves room for at least one byte; with a full
            // block the chunk would be 0 and the loop would never end.
            if (pending_ == sizeof(block_))
                flush();
            const int chunk = std::min(left, int(sizeof(block_) - pending_));
            std::memcpy(block_ + pending_, p, size_t(chunk));
            pending_ += size_t(chunk);
            p += chunk;
            left -= chunk;
        }
        return n > 0 ? n : 0;
    }
    void flush() override
    {
        total_ += int64_t(pending_);
        benchmark::DoNotOptimize(block_[0]);
        pending_ = 0;
    }
    int64_t pending() const override { return int64_t(pending_); }
    // Counts the unflushed bytes too, so the difference between two calls is exact wherever the
    // flushes fall.
    int64_t totalWritten() const override { return total_ + int64_t(pending_); }
    bool isOpen() const override { return true; }

private:
    IBuffer &put(const void *v, int n)
    {
        writeRaw(v, n);
        return *this;
    }
    uint8_t block_[102400];
    size_t pending_ = 0;
    int64_t total_ = 0;
};

// Client formats by benchmark argument: 0 BGRX (native), 1 RGBX, 2 RGB565, 3 3-3-2.
PixelFormat clientFormat(int64_t which)
{
    switch (which) {
    case 1: return trueColourFormat(32, 24, 255, 255, 255, 0, 8, 16);
    // Maxima, then shifts: red 31 << 11, green 63 << 5 and blue 31 fill the 16 bits.
    case 2: return trueColourFormat(16, 16, 31, 63, 31, 11, 5, 0);
    case 3: return trueColourFormat(8, 8, 7, 7, 3, 0, 3, 6);
    default: return nativePixelFormat();
    }
}

// The order must match the cases of clientFormat. The index is unchecked, so which must be 0 to 3.
const char *formatName(int64_t which)
{
    static const char *names[] = {"BGRX", "RGBX", "RGB565", "332"};
    return names[which];
}

// The result points into the vector that Bench hands out, so the caller doesn't own it; on null
// the caller returns before its timing loop.
const Image *frameOrSkip(benchmark::State &state)
{
    const std::vector<Image> *frames = Bench::desktopFramesOrSkip(state, 1);
    return frames ? &(*frames)[0] : nullptr;
}

void BM_memcpy(benchmark::State &state)
{
    const Image *frame = frameOrSkip(state);
    if (!frame)
        return;
    std::vector<uint8_t> copy(frame->byteCount());
    for (auto _ : state) {
        std::memcpy(copy.data(), frame->data(), copy.size());
        // Makes the compiler assume the copy is read, so it can't drop the memcpy.
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(frame->byteCount()));
}

void BM_ColorTranslate(benchmark::State &state)
{
    const Image *frame = frameOrSkip(state);
    if (!frame)
        return;
    state.SetLabel(formatName(state.range(0)));
    const PixelFormat target = clientFormat(state.range(0));
    Color color;
    // Formats and the output image are set up once, outside the timed loop, so the rate covers
    // translation alone.
    color.setFormats(target, frame->format);
    Image out;
    out.allocate(frame->width, frame->height, target);
    // Rect takes the height before the width.
    const Rect whole{0, 0, frame->height, frame->width};
    for (auto _ : state) {
        color.translate(whole, out, *frame);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(frame->byteCount()));
}

// Splits the frame once, untimed, then encodes every piece in order per iteration, so one
// iteration is one whole frame.
void encodeFrame(benchmark::State &state, int32_t encoding)
{
    const Image *frame = frameOrSkip(state);
    if (!frame)
        return;
    state.SetLabel(formatName(state.range(0)));
    SinkBuffer sink;
    EncoderSet set(&sink, clientFormat(state.range(0)));
    Encoder *encoder = set.select(encoding);
    std::vector<Rect> pieces;
    encoder->splitRect(Rect{0, 0, frame->height, frame->width}, pieces);
    int64_t before = 0;
    for (auto _ : state) {
        // The sink's total keeps growing, so the mark is taken anew each iteration and out_bytes
        // covers the last frame only.
        before = sink.totalWritten();
        for (const Rect &piece : pieces)
            encoder->encodeRect(piece, frame);
    }
    state.counters["out_bytes"] = double(sink.totalWritten() - before);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(frame->byteCount()));
}

// 0 and 4 are the RFB encoding numbers of Raw and CoRRE, not format arguments.
void BM_RawEncode(benchmark::State &state) { encodeFrame(state, 0); }
void BM_CorreEncode(benchmark::State &state) { encodeFrame(state, 4); }

} // namespace

BENCHMARK(BM_memcpy)->Unit(benchmark::kMicrosecond);
// DenseRange includes both ends, so all four client formats run.
BENCHMARK(BM_ColorTranslate)->DenseRange(0, 3)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RawEncode)->Arg(0)->Arg(2)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CorreEncode)->Arg(0)->Arg(2)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
