#include "server/encoders/StagingDump.h"

#include "server/base/Image.h"
#include "server/encoders/Encoder.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace Vymora {

namespace {

constexpr size_t kMaxPath = 512;

// A decimal number; unset, empty, unreadable or below 1 give 0, large values saturate.
uint32_t positiveNumber(const char *text)
{
    if (!text || !*text)
        return 0;
    const long long v = std::strtoll(text, nullptr, 10);
    if (v < 1)
        return 0;
    return v > UINT32_MAX ? UINT32_MAX : uint32_t(v);
}

const char *systemLookup(const char *name)
{
    return std::getenv(name);
}

void putLittle32(uint8_t *out, int32_t v)
{
    const uint32_t u = uint32_t(v);
    out[0] = uint8_t(u);
    out[1] = uint8_t(u >> 8);
    out[2] = uint8_t(u >> 16);
    out[3] = uint8_t(u >> 24);
}

} // namespace

StageSettings StageSettings::fromEnvironment(const char *(*lookup)(const char *))
{
    StageSettings s;
    if (const char *dir = lookup("VY_STAGE_DIR"))
        s.dir = dir;
    if (const char *only = lookup("VY_STAGE_ONLY"))
        s.only = only;
    if (const uint32_t stride = positiveNumber(lookup("VY_STAGE_STRIDE")))
        s.stride = stride;
    s.from = positiveNumber(lookup("VY_STAGE_FROM"));
    s.to = positiveNumber(lookup("VY_STAGE_TO"));
    return s;
}

StagingDump::StagingDump(StageSettings settings) : settings(std::move(settings)) {}

const StagingDump &StagingDump::process()
{
    static const StagingDump dumps(StageSettings::fromEnvironment(systemLookup));
    return dumps;
}

bool StagingDump::wanted(const char *name) const
{
    if (settings.only.empty() || !name || !*name)
        return true;
    return settings.only.find(name) != std::string::npos;
}

bool StagingDump::isDue(uint32_t update) const
{
    return update >= settings.from && (settings.to == 0 || update <= settings.to) && update % settings.stride == 0;
}

bool StagingDump::makePath(char *path, size_t size, unsigned update, const char *name, const char *suffix) const
{
    const int n = std::snprintf(path, size, "%s/%06u-%s.%s", settings.dir.c_str(), update, name, suffix);
    return n > 0 && size_t(n) < size;
}

void StagingDump::dumpGray(const char *name, unsigned update, const uint8_t *rows, int32_t rowLength,
                           int32_t rowCount, ptrdiff_t rowStride) const
{
    if (!enabled() || !rows || rowLength <= 0 || rowCount <= 0 || !wanted(name))
        return;
    char path[kMaxPath];
    if (!makePath(path, sizeof(path), update, name ? name : "", "gray"))
        return;
    FILE *file = std::fopen(path, "wb");
    if (!file)
        return;
    uint8_t header[8];
    putLittle32(header, rowLength);
    putLittle32(header + 4, rowCount);
    std::fwrite(header, 1, sizeof(header), file);
    for (int32_t y = 0; y < rowCount; ++y)
        std::fwrite(rows + ptrdiff_t(y) * rowStride, 1, size_t(rowLength), file);
    std::fclose(file);
}

void StagingDump::dumpFrameGray(const char *name, unsigned update, const uint8_t *pixels, int32_t width,
                                int32_t height, ptrdiff_t rowStride, int32_t bytesPerPixel) const
{
    if (!enabled() || !pixels || width <= 0 || height <= 0 || bytesPerPixel <= 0 || !wanted(name))
        return;
    thread_local std::vector<uint8_t> gray;
    gray.resize(size_t(width) * size_t(height));
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t *in = pixels + ptrdiff_t(y) * rowStride;
        uint8_t *out = gray.data() + size_t(y) * size_t(width);
        if (bytesPerPixel < 3) {
            std::memcpy(out, in, size_t(width));
            continue;
        }
        for (int32_t x = 0; x < width; ++x, in += bytesPerPixel)
            out[x] = uint8_t((in[1] * 150 + in[0] * 29 + in[2] * 77) >> 8);
    }
    dumpGray(name, update, gray.data(), width, height, width);
}

void StagingDump::writeRects(const char *name, unsigned update, const std::vector<Rect> &rects) const
{
    char path[kMaxPath];
    if (!enabled() || !makePath(path, sizeof(path), update, name, "rects"))
        return;
    FILE *file = std::fopen(path, "wb");
    if (!file)
        return;
    for (const Rect &r : rects)
        std::fprintf(file, "%d %d %d %d\n", r.left, r.top, r.right, r.bottom);
    std::fclose(file);
}

void StagingDump::stageUpdate(unsigned update, const Image &frame, Encoder *encoder,
                              const std::vector<Rect> &sent) const
{
    if (!enabled() || !isDue(update))
        return;
    if (!frame.isNull()) {
        const int32_t bpp = frame.format.bytesPerPixel();
        dumpFrameGray("1capture", update, frame.data(), frame.width, frame.height, ptrdiff_t(frame.rowBytes()),
                      bpp);
    }
    if (encoder)
        encoder->dumpStage("2model", update);
    writeRects("1sent", update, sent);
}

const char *stageDir()
{
    const StagingDump &dumps = StagingDump::process();
    return dumps.enabled() ? dumps.config().dir.c_str() : nullptr;
}

bool stageWanted(const char *name)
{
    return StagingDump::process().wanted(name);
}

void dumpGray(const char *name, unsigned update, const uint8_t *rows, int32_t rowLength, int32_t rowCount,
              ptrdiff_t rowStride)
{
    StagingDump::process().dumpGray(name, update, rows, rowLength, rowCount, rowStride);
}

void dumpFrameGray(const char *name, unsigned update, const uint8_t *pixels, int32_t width, int32_t height,
                   ptrdiff_t rowStride, int32_t bytesPerPixel)
{
    StagingDump::process().dumpFrameGray(name, update, pixels, width, height, rowStride, bytesPerPixel);
}

} // namespace Vymora
