/*
 * Checks how tile checks are rationed and written. A sweep walks the picture's grid of tiles:
 * regular updates take checks through collectTileChecks in proportion to the time since the last
 * one, while sendTileChecks writes marks of its own on an idle picture until the grid is covered.
 * Both work on the state of one sweep, so each call depends on the times passed before it. Time is
 * an argument, in nanoseconds, so nothing here waits.
 */
#include "server/base/RfbNumbers.h"
#include "server/core/session/TileCheckSweep.h"
#include "server/encoders/Encoder.h"
#include "tests/core/support/RecordingBuffer.h"

#include <gtest/gtest.h>

#include <set>
#include <tuple>

namespace Vymora {
namespace {

using Test::RecordingBuffer;

const int64_t ms = 1000000;
// Tiles are 256 pixels a side: 6 x 256 = 1536 leaves a column 48 wide, and 4 x 256 = 1024 leaves a
// row 160 high.
const int32_t W = 1584, H = 1184; // a 7 x 5 grid

// Vouches for every tile with a CRC made of its position.
class CheckedEncoder : public Encoder {
public:
    explicit CheckedEncoder(bool wholeFrame = false) : Encoder(nullptr, nativePixelFormat()), wholeFrame_(wholeFrame) {}
    int32_t encodingType() const override { return 0; }
    bool encodeRect(const Rect &, const Image *) override { return false; }
    bool wantsWholeFrame() const override { return wholeFrame_; }
    uint32_t referenceCrc(int32_t x, int32_t y, int32_t w, int32_t h) override
    {
        // The parts never overlap for tiles of this grid, so each position gives its own value:
        // the last tile, 48 x 160 at 1536, 1024, gives 0x600400d0.
        return uint32_t(x) << 20 | uint32_t(y) << 8 | uint32_t(w + h);
    }

private:
    bool wholeFrame_;
};

// A slot of width 0 is an unused one.
int used(const TileChecks &checks)
{
    int n = 0;
    for (const TileCheck &c : checks)
        n += c.width != 0;
    return n;
}

TEST(TileCheckSweep, RegularBudgetsFollowTheTimeBetweenUpdates)
{
    CheckedEncoder encoder;
    TileChecks checks;
    {
        TileCheckSweep sweep;
        EXPECT_EQ(sweep.collectTileChecks(checks, &encoder, W, H, 5000 * ms), 0) << "first update: dt is 0";
        EXPECT_EQ(used(checks), 0);
        // The pace is the whole grid in half a second: 35 tiles x 100 ms / 500 ms = 7.
        EXPECT_EQ(sweep.collectTileChecks(checks, &encoder, W, H, 5100 * ms), 7);
        EXPECT_EQ(used(checks), 7);
        EXPECT_EQ(sweep.collectTileChecks(checks, &encoder, W, H, 5200 * ms), 7);
        EXPECT_EQ(sweep.tileCursor(), 14);
        // Two seconds would earn 140 checks, but a mark has eight slots; the rest is dropped, not
        // carried over, and the cursor moves from 14 to 22.
        EXPECT_EQ(sweep.collectTileChecks(checks, &encoder, W, H, 7200 * ms), 8) << "a long pause";
        EXPECT_EQ(sweep.sweepCarry(), 0.0);
        EXPECT_EQ(sweep.tileCursor(), 22);
    }
    {
        TileCheckSweep sweep;
        sweep.collectTileChecks(checks, &encoder, W, H, 5000 * ms);
        int withChecks = 0;
        for (int i = 1; i <= 100; ++i)
            withChecks += sweep.collectTileChecks(checks, &encoder, W, H, 5000 * ms + i * 10 * ms) == 1;
        // Fractions are carried from update to update, so 100 updates earn 70 checks; rounding in
        // the sum may leave the last one just short.
        EXPECT_GE(withChecks, 69) << "0.7 tiles per 10 ms update";
        EXPECT_LE(withChecks, 70);
    }
    TileCheckSweep sweep;
    EXPECT_EQ(sweep.collectTileChecks(checks, nullptr, W, H, 5000 * ms), 0);
    EXPECT_EQ(sweep.collectTileChecks(checks, &encoder, 0, H, 6000 * ms), 0);
    EXPECT_EQ(used(checks), 0);
}

// Idle marks on N = 35: 114 ms apart with 8, 8, 8, 8 and 3 checks, which cover the 7 x 5 grid once,
// then every 0.5 s with none; a regular update that carries checks starts the idle sweep again.
TEST(TileCheckSweep, IdleMarksFinishASweepThenSlowDown)
{
    CheckedEncoder encoder;
    TileCheckSweep sweep;
    RecordingBuffer out;
    uint32_t update = 41;
    int64_t now = 1000 * ms;
    std::set<std::tuple<int, int, int, int>> tiles;
    std::vector<int> counts;

    // Offers the sweep a chance to send at time t. Returns -1 when it sent nothing, otherwise the
    // number of checks after reading the mark back field by field.
    const auto mark = [&](int64_t t) {
        const size_t start = out.bytes.size();
        if (!sweep.sendTileChecks(out, true, &encoder, W, H, update, t))
            return -1;
        // Each readBig moves this on, so the reads must follow the order on the wire; at the end
        // it must stand exactly at the last byte.
        size_t at = start;
        EXPECT_EQ(out.readBig(at, 4), 1u) << "type 0, padding, one rect";
        EXPECT_EQ(out.readBig(at, 8), 0u);
        EXPECT_EQ(uint32_t(out.readBig(at, 4)), uint32_t(Encoding::UpdateMark));
        EXPECT_EQ(out.readBig(at, 2), 0u) << "no lane tiles";
        // The caller's counter is raised before it is written, so the mark carries the new number.
        EXPECT_EQ(out.readBig(at, 4), update);
        int n = 0;
        for (int i = 0; i < 8; ++i) {
            const int x = int(out.readBig(at, 2)), y = int(out.readBig(at, 2)), w = int(out.readBig(at, 2)), h = int(out.readBig(at, 2));
            const uint32_t crc = uint32_t(out.readBig(at, 4));
            if (w == 0) {
                EXPECT_EQ(x + y + h + int(crc), 0) << "unused slots are zero";
                continue;
            }
            ++n;
            EXPECT_EQ(crc, encoder.referenceCrc(x, y, w, h));
            tiles.insert({x, y, w, h});
        }
        EXPECT_EQ(at, out.bytes.size());
        return n;
    };

    // Eight of 35 tiles take 8 x 500 / 35 = 114.3 ms: a try 113 ms after the last mark is early,
    // one at 115 ms is due.
    for (int i = 0; i < 5; ++i, now += 115 * ms) {
        if (i > 0) {
            EXPECT_EQ(mark(now - 2 * ms), -1) << "not due yet";
        }
        counts.push_back(mark(now));
    }
    EXPECT_EQ(counts, (std::vector<int>{8, 8, 8, 8, 3}));
    EXPECT_EQ(update, 46u);
    EXPECT_EQ(out.flushes, 5);
    // The counts add up to 35 and the set holds 35 different tiles, so none was checked twice.
    ASSERT_EQ(tiles.size(), 35u);
    EXPECT_EQ(tiles.count({1536, 1024, 48, 160}), 1u) << "last column 48 wide, last row 160 high";
    EXPECT_EQ(tiles.count({1280, 768, 256, 256}), 1u);

    // The loop left now 115 ms after the last mark, so this is 415 ms after it and the next try
    // 515 ms.
    EXPECT_EQ(mark(now + 300 * ms), -1);
    EXPECT_EQ(mark(now + 400 * ms), 0) << "swept: 0.5 s after the last, no checks";
    EXPECT_EQ(mark(now + 800 * ms), -1);
    EXPECT_EQ(mark(now + 900 * ms), 0);

    TileChecks checks;
    // The first regular update only sets the time that the next one counts from.
    sweep.collectTileChecks(checks, &encoder, W, H, now + 950 * ms);
    ASSERT_EQ(sweep.collectTileChecks(checks, &encoder, W, H, now + 1050 * ms), 7);
    // Only 150 ms after the last idle mark: too early at the slow pace, due at the sweeping one.
    EXPECT_EQ(mark(now + 1050 * ms), 8) << "a regular update with checks restarts the idle sweep";
    EXPECT_EQ(mark(now + 1165 * ms), 8);
}

TEST(TileCheckSweep, NothingIdleWithoutTheMarkAnEncoderOrAFrame)
{
    CheckedEncoder encoder;
    TileCheckSweep sweep;
    RecordingBuffer out;
    uint32_t update = 0;
    // A new sweep's first mark is due at once, so these refusals come from the missing mark,
    // encoder or height, not from the time.
    EXPECT_FALSE(sweep.sendTileChecks(out, false, &encoder, W, H, update, 1000 * ms));
    EXPECT_FALSE(sweep.sendTileChecks(out, true, nullptr, W, H, update, 2000 * ms));
    EXPECT_FALSE(sweep.sendTileChecks(out, true, &encoder, W, 0, update, 3000 * ms));
    EXPECT_TRUE(out.bytes.empty());
    EXPECT_EQ(update, 0u);
}

TEST(TileCheckSweep, MarkBodyIs102BytesWithTheWholeFrameBit)
{
    TileChecks checks;
    checks[0] = {256, 512, 256, 160, 0xdeadbeef};
    for (const bool wholeFrame : {false, true}) {
        RecordingBuffer out;
        TileCheckSweep::writeMark(out, 12, wholeFrame, 7, checks);
        // The first 12 bytes are the rect header. The body is 2 bytes of lane tiles, 4 of update
        // number and eight checks of 12 bytes: 2 + 4 + 96 = 102.
        ASSERT_EQ(out.bytes.size(), 12u + 102u);
        size_t at = 12;
        // The top bit of the lane tile count carries the whole-frame flag: 12 becomes 0x800c.
        EXPECT_EQ(out.readBig(at, 2), wholeFrame ? 0x800cu : 12u);
        EXPECT_EQ(out.readBig(at, 4), 7u);
        EXPECT_EQ(out.readBig(at, 8), 0x01000200010000a0ull);
        EXPECT_EQ(out.readBig(at, 4), 0xdeadbeefu);
    }
}

} // namespace
} // namespace Vymora
