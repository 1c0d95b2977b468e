#include "server/trace/FlightRecorder.h"
#include "server/trace/ProfileReport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace Vymora;

namespace {

constexpr int64_t kMs = 1000000;
constexpr int64_t kStart = 1700000000000 * kMs;

// A private recorder with named spans and one reader, and a report that has had its first tick.
class ProfileReportTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        recorder->start(0);
        recorder->addReader();
        std::string text;
        ASSERT_FALSE(report.tickAt(kStart, text));
    }

    void mark(uint16_t span, int32_t value, int64_t at = kStart) { recorder->append(span, at, 0, 0, value); }

    // The report made at the end of a five-second interval.
    std::string next()
    {
        now += 5000 * kMs;
        std::string text;
        EXPECT_TRUE(report.tickAt(now, text));
        return text;
    }

    std::unique_ptr<FlightRecorder> recorder = std::make_unique<FlightRecorder>();
    ProfileReport report{*recorder};
    int64_t now = kStart;
};

} // namespace

TEST(PercentilesTest, SummarisesSortedSamples)
{
    struct Case {
        std::vector<uint32_t> samples;
        uint32_t count;
        double mean;
        uint32_t p50, p95, max;
    };
    std::vector<uint32_t> twenty, hundred;
    for (uint32_t i = 20; i >= 1; --i)
        twenty.push_back(i);
    for (uint32_t i = 1; i <= 100; ++i)
        hundred.push_back(i);
    const Case cases[] = {
        {{}, 0, 0.0, 0, 0, 0},
        {{5, 1, 3, 2}, 4, 2.75, 3, 5, 5},
        {{7}, 1, 7.0, 7, 7, 7},
        {twenty, 20, 10.5, 11, 20, 20},
        {hundred, 100, 50.5, 51, 96, 100},
        {{4000000000u, 4000000000u}, 2, 4000000000.0, 4000000000u, 4000000000u, 4000000000u},
    };
    for (Case c : cases) {
        const Percentiles p = percentiles(c.samples);
        EXPECT_EQ(p.count, c.count);
        EXPECT_DOUBLE_EQ(p.mean, c.mean);
        EXPECT_EQ(p.p50, c.p50);
        EXPECT_EQ(p.p95, c.p95);
        EXPECT_EQ(p.max, c.max);
    }
}

TEST_F(ProfileReportTest, ReportsOnlyAfterFiveSeconds)
{
    std::string text;
    EXPECT_FALSE(report.tickAt(kStart + 4999 * kMs, text));
    EXPECT_EQ(next(), "[profile] 0 frames in 5.00s (0.00 fps, 0.00 MB/s)\n");
    EXPECT_EQ(report.build(now), "[profile] 0 frames in 0.00s\n");
}

TEST_F(ProfileReportTest, OneFrameGivesNoDistributions)
{
    mark(FlightSpan::Frame, 1000);
    EXPECT_EQ(next(), "[profile] 1 frames in 5.00s (0.20 fps, 0.00 MB/s)\n");
}

TEST_F(ProfileReportTest, FramesGiveGapSizeWaitAndStageLines)
{
    const int32_t sizes[] = {1048576, 2097152, 2097152};
    for (int i = 0; i < 3; ++i)
        mark(FlightSpan::Frame, sizes[i], kStart + i * 16700000);
    mark(FlightSpan::OnLink, 1500);
    mark(FlightSpan::OnScreen, 16000);
    mark(FlightSpan::OnScreen, 250000);
    for (uint32_t i = 1; i <= 20; ++i)
        recorder->append(FlightSpan::Encode, kStart, i * 1000, 3000, 0);
    for (uint32_t i = 1; i <= 100; ++i)
        recorder->append(FlightSpan::Wait, kStart, i * 1000000, 0, 0);
    mark(FlightSpan::Update, 1);

    EXPECT_EQ(next(), "[profile] 3 frames in 5.00s (0.60 fps, 1.00 MB/s)\n"
                      "           gap       p50  16.70ms  p95  16.70ms  max  16.70ms\n"
                      "           size      p50   2048KB  p95   2048KB  max   2048KB\n"
                      "           waited    on link p50   1.50ms max   1.50ms   on screen p50 250.00ms max 250.00ms\n"
                      "           wait      took   51000us  p95   96000us  max  100000us  busy       0us  n=100\n"
                      "           encode    took      11us  p95      20us  max      20us  busy       3us  n=20\n");
    EXPECT_EQ(next(), "[profile] 0 frames in 5.00s (0.00 fps, 0.00 MB/s)\n");
}

TEST_F(ProfileReportTest, LinkTilesAndNotes)
{
    mark(FlightSpan::Frame, 4096, kStart);
    mark(FlightSpan::Frame, 4096, kStart + 20 * kMs);
    mark(FlightSpan::Queue, 4096);
    mark(FlightSpan::Queue, 9000);
    mark(FlightSpan::Rtt, 12000);
    mark(FlightSpan::LinkRate, 100);
    mark(FlightSpan::LinkRate, 512);
    mark(FlightSpan::Unwritable, 1000000);
    mark(FlightSpan::TileSent, 3);
    mark(FlightSpan::TileNamed, 9);
    mark(FlightSpan::Dropped, 0);
    mark(FlightSpan::Dropped, 0);
    mark(FlightSpan::Refresh, 0);
    mark(FlightSpan::Deferred, 4);
    mark(FlightSpan::Deferred, 6);
    EXPECT_EQ(next(), "[profile] 2 frames in 5.00s (0.40 fps, 0.00 MB/s), 2 dropped, 1 WHOLE-SCREEN, 2 capped "
                      "(10 rects deferred)\n"
                      "           link      queued 8KB  delivering 512KB/s  rtt 12ms  unwritable 20.000%\n"
                      "           tiles     3 sent, 9 named (75.00% reused)\n"
                      "           gap       p50  20.00ms  p95  20.00ms  max  20.00ms\n"
                      "           size      p50      4KB  p95      4KB  max      4KB\n"
                      "           queue     p50      8KB  p95      8KB  max      8KB\n"
                      "           waited    on link p50   0.00ms max   0.00ms   on screen p50   0.00ms max   0.00ms\n"
                      "           rtt       p50  12.00ms  p95  12.00ms  max  12.00ms\n");

    // The unwritable share counts from the previous report's value; the link rate does not carry over.
    mark(FlightSpan::Rtt, 5000);
    mark(FlightSpan::Unwritable, 1500000);
    EXPECT_EQ(next(), "[profile] 0 frames in 5.00s (0.00 fps, 0.00 MB/s)\n"
                      "           link      queued 0KB  delivering 0KB/s  rtt 5ms  unwritable 10.000%\n");
    mark(FlightSpan::Rtt, 5000);
    mark(FlightSpan::Unwritable, 20);
    EXPECT_EQ(next(), "[profile] 0 frames in 5.00s (0.00 fps, 0.00 MB/s)\n"
                      "           link      queued 0KB  delivering 0KB/s  rtt 5ms\n");
}

TEST_F(ProfileReportTest, CountsLappedRecordsAsLostRows)
{
    for (int i = 0; i < 70000; ++i)
        mark(FlightSpan::Update, i);
    mark(FlightSpan::Frame, 0);
    EXPECT_EQ(next(), "[profile] 1 frames in 5.00s (0.20 fps, 0.00 MB/s), 4465 rows LOST\n");
    EXPECT_EQ(next(), "[profile] 0 frames in 5.00s (0.00 fps, 0.00 MB/s)\n");
}
