/*
 * Estimates how complex a tile looks and turns that into JPEG quality and chroma subsampling.
 * chooseJpeg settles small, gray and unsupported cases without reading pixels, and otherwise
 * samples the tile through countColours32 or countColours16, which share one template. The counts
 * of distinct colours, near-gray samples and flat blocks become a score that is raised, scaled and
 * capped in a fixed order before the final thresholds read it. The colour sets and block tables
 * are thread-local and reused from call to call.
 */
#include "server/encoders/JpegChooser.h"

#include "server/base/ServerConfig.h"
#include "server/encoders/FormatRules.h"
#include "server/encoders/PixelSampling.h"

#include <algorithm>
#include <cstdlib>
#include <unordered_set>
#include <vector>

namespace Vymora {

namespace {

// The chooser's working memory, one per thread. Block entries count for the current call only while
// their stamp equals the generation, so nothing is cleared between calls.
struct ChooserScratch {
    std::unordered_set<uint16_t> colours16;
    std::unordered_set<uint32_t> colours32;
    int32_t generation = 0;
    std::vector<int32_t> stamps;
    std::vector<int32_t> counts;
    std::vector<uint32_t> first32;
    std::vector<uint16_t> first16;
};

ChooserScratch &scratch()
{
    thread_local ChooserScratch s;
    return s;
}

const size_t colourSetBuckets = 64;
const int maxColours = 256;

int sampleStep(int64_t area, bool coarse)
{
    if (coarse)
        return area > 500000 ? 16 : area > 100000 ? 8 : 4;
    return area > 20000 ? 4 : area > 5000 ? 2 : 1;
}

// A channel's level on the 0..255 scale for the near-gray test.
int grayTestLevel(uint32_t value, uint32_t max, unsigned shift)
{
    if (max == 0)
        return 0;
    const uint32_t raw = shiftRight(value, shift) & max;
    // Rounds to the nearest level: a 5-bit value of 16 with max 31 gives (4080 + 15) / 31 = 132.
    return max == 255 ? int(raw) : int((raw * 255u + max / 2) / max);
}

bool nearGray(uint32_t value, const PixelFormat &f)
{
    const int r = grayTestLevel(value, f.redMax, f.redShift);
    const int g = grayTestLevel(value, f.greenMax, f.greenShift);
    const int b = grayTestLevel(value, f.blueMax, f.blueShift);
    return std::abs(r - g) <= 8 && std::abs(g - b) <= 8 && std::abs(r - b) <= 8;
}

template <typename Value>
int countColours(const Rect &sample, const Image *image, bool coarse, int *greySamples, int *flatBlocks,
                 std::unordered_set<Value> &colours, std::vector<Value> &firstColours)
{
    *greySamples = 0;
    *flatBlocks = 0;
    colours.clear();
    // clear may keep a large bucket array from an earlier call, so the set is shrunk here while it
    // is empty.
    if (colours.bucket_count() > colourSetBuckets)
        colours.rehash(colourSetBuckets);
    if (!image || !image->hasPixelData() || sample.isEmpty())
        return 0;

    ChooserScratch &s = scratch();
    const PixelFormat &format = image->format;
    const uint32_t mask = channelMask(format);
    const int64_t area = sample.area();
    const int step = sampleStep(area, coarse);
    // Rounded up, so a partial block at the right edge gets its own entry. Samples of 1000 pixels
    // or fewer skip the block test and report no flat blocks.
    const int32_t perRow = (sample.width() + 7) / 8;
    const int32_t blocks = area > 1000 ? perRow * ((sample.height() + 7) / 8) : 0;
    if (blocks > 0) {
        // Wraps like an unsigned counter: a long-running session must not overflow a signed one.
        s.generation = int32_t(uint32_t(s.generation) + 1u);
        // Fresh stamps are 0, so 0 cannot serve as a generation. After a wrap old stamps could
        // match again, hence the fill.
        if (s.generation == 0) {
            std::fill(s.stamps.begin(), s.stamps.end(), 0);
            s.generation = 1;
        }
        if (s.stamps.size() < size_t(blocks)) {
            s.stamps.resize(size_t(blocks), 0);
            s.counts.resize(size_t(blocks));
        }
        if (firstColours.size() < size_t(blocks))
            firstColours.resize(size_t(blocks));
    }

    const size_t bytes = size_t(format.bytesPerPixel());
    for (int32_t y = sample.top; y < sample.bottom; y += step) {
        const uint8_t *row = image->row(y);
        for (int32_t x = sample.left; x < sample.right; x += step) {
            const uint32_t key = readPixelValue(row + size_t(x) * bytes, format) & mask;
            if (blocks > 0) {
                // With 24 blocks per row, a pixel 20 right of and 9 below the sample's corner
                // falls in block 9 / 8 * 24 + 20 / 8 = 26.
                const size_t b = size_t((y - sample.top) / 8 * perRow + (x - sample.left) / 8);
                if (s.stamps[b] != s.generation) {
                    s.stamps[b] = s.generation;
                    firstColours[b] = Value(key);
                    s.counts[b] = 1;
                } else if (s.counts[b] != 0) {
                    s.counts[b] = Value(key) == firstColours[b] ? s.counts[b] + 1 : 0;
                }
            }
            // Tested after the block update, so a plain gray area still yields flat blocks
            // although its samples are not counted as colours.
            if (nearGray(key, format)) {
                ++*greySamples;
                continue;
            }
            if (int(colours.size()) < maxColours)
                colours.insert(Value(key));
            else if (!colours.count(Value(key)))
                return maxColours + 1;
        }
    }
    for (int32_t b = 0; b < blocks; ++b) {
        // Flat needs at least three samples of one colour; a full block has four at a step of 4.
        if (s.stamps[size_t(b)] == s.generation && s.counts[size_t(b)] > 2)
            ++*flatBlocks;
    }
    return int(colours.size());
}

JpegChoice fixedChoice(int32_t quality)
{
    JpegChoice choice;
    choice.quality = quality;
    return choice;
}

// Step 9: flat blocks make a tile cheaper than its colour count says.
float flatBlockFactor(float flatShare, int colours, int64_t area)
{
    // The first match wins, so the order matters: a flat share of 0.35 with 120 colours in a
    // 65536-pixel tile passes this test by and gets 0.4 from the next.
    if (flatShare > 0.1f && colours < 50)
        return 0.2f;
    if ((area > 50000 ? flatShare > 0.3f : flatShare > 0.2f) && colours < 250)
        return flatShare > 0.4f ? 0.3f : flatShare > 0.3f ? 0.4f : 0.5f;
    if (area <= 50000 && flatShare > 0.3f && colours < 150)
        return 0.3f;
    if (flatShare > 0.15f && colours < 200)
        return 0.6f;
    if (flatShare > 0.05f && colours < 100)
        return 0.5f;
    return 1.0f;
}

} // namespace

int countColours32(const Rect &sample, const Image *image, bool coarse, int *greySamples, int *flatBlocks)
{
    ChooserScratch &s = scratch();
    return countColours<uint32_t>(sample, image, coarse, greySamples, flatBlocks, s.colours32, s.first32);
}

int countColours16(const Rect &sample, const Image *image, bool coarse, int *greySamples, int *flatBlocks)
{
    ChooserScratch &s = scratch();
    return countColours<uint16_t>(sample, image, coarse, greySamples, flatBlocks, s.colours16, s.first16);
}

JpegChoice chooseJpeg(const Rect &tile, const Image *image, bool grayAllowed)
{
    const int32_t width = tile.width();
    const int32_t height = tile.height();
    const int32_t area = width * height;
    if (area < 4096 || !image || !image->hasPixelData())
        return fixedChoice(100);
    const PixelFormat &format = image->format;
    if (grayAllowed && (serverConfig().fullGray() || (format.greenMax == 0 && format.blueMax == 0)))
        return fixedChoice(95);

    const bool coarse = area > 10000;
    // Larger tiles are judged by their middle, with an eighth dropped on each side: 256x256 is
    // sampled over 192x192 at a step of 4, which makes 48x48 = 2304 samples.
    const Rect sample = coarse ? Rect{tile.top + height / 8, tile.left + width / 8, tile.bottom - height / 8,
                                      tile.right - width / 8}
                               : tile;
    int grey = 0;
    int flat = 0;
    int colours = 0;
    if (format.bitsPerPixel == 32)
        colours = countColours32(sample, image, coarse, &grey, &flat);
    else if (format.bitsPerPixel == 16)
        colours = countColours16(sample, image, coarse, &grey, &flat);
    else
        return fixedChoice(100);

    const int t = std::min(colours, maxColours);
    const float m = float(sample.area());
    float score = float(t) / m;
    const float g = float(grey) / m;
    // Colours per pixel stay tiny even on busy tiles, 256 / 36864 = 0.007 for a 256x256 tile, so
    // these get a floor. Unless a later step lowers it, 0.3 passes the 0.25 limit below and brings
    // 4:2:2.
    if (colours > maxColours && flat == 0)
        score = std::max(score, 0.3f);
    else if (area > 50000 && t > 100 && flat == 0)
        score = std::max(score, 0.2f);
    if (g > 0.4f)
        score *= 1.0f - 0.3f * g;
    if (t < 100 && area > 20000)
        score *= 0.6f;
    const int32_t blocks = (height / 8) * (width / 8);
    if (blocks > 0 && flat > 0)
        score *= flatBlockFactor(float(flat) / float(blocks), t, area);
    const int32_t longer = std::max(width, height);
    const int32_t shorter = std::min(width, height);
    if (coarse && score < 0.1f && t < 50 && float(longer) > 2.0f * float(shorter))
        score = std::max(score, 0.15f);
    // A 100x100 tile with more than 256 colours drops from 0.3 to 0.25 here, which is not above
    // the subsampling limit, so it keeps full chroma at quality 85.
    if (area < 50000) {
        if (longer < 64)
            score = std::min(score, 0.15f);
        else if (longer < 128)
            score = std::min(score, 0.25f);
    }

    JpegChoice choice;
    choice.score = score;
    // A single flat block rules out subsampling whatever the score, since halved chroma blurs
    // coloured edges.
    if (flat == 0 && score > 0.25f) {
        choice.quality = g < 0.3f ? 75 : 80;
        choice.subsampleH = 1;
    } else {
        choice.quality = score > 0.15f ? 85 : 95;
    }
    return choice;
}

} // namespace Vymora
