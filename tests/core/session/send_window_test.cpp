/*
 * Checks how a send window follows two inputs: onSample feeds update sizes into a running average
 * whose value and its double bound the window, and update moves the window between those bounds by
 * round-trip time and use. State carries over from call to call, so the order of calls within a
 * test matters.
 */
#include "server/core/session/SendWindow.h"

#include <gtest/gtest.h>

using namespace Vymora;

TEST(SendWindowTest, FollowsTheUpdateSizesWithinOneAndTwoAverages)
{
    SendWindow w;
    EXPECT_EQ(w.window, 32768);
    w.onSample(0);
    EXPECT_EQ(w.estimate, 0);
    // The first sample above zero is taken whole; averaged in by an eighth it would give only
    // 12500.
    w.onSample(100000);
    EXPECT_EQ(w.estimate, 100000);
    EXPECT_GE(w.window, 100000);
    EXPECT_LE(w.window, 200000);
    w.onSample(20000); // 100000 + (20000 - 100000) / 8
    EXPECT_EQ(w.estimate, 90000);
    EXPECT_EQ(w.window, 100000) << "still inside the new bounds";
    for (int i = 0; i < 10; ++i)
        w.onSample(1000);
    EXPECT_LT(w.estimate, 50000);
    EXPECT_EQ(w.window, 2 * w.estimate) << "smaller updates bring the window down";
    for (int i = 0; i < 100; ++i)
        w.onSample(10000000);
    EXPECT_GT(w.estimate, SendWindow::kMaxBytes);
    EXPECT_GE(w.window, SendWindow::kMaxBytes) << "a huge update still fits the window";
}

TEST(SendWindowTest, WithoutRoundTripTimesOnlyTheBoundsApply)
{
    SendWindow w;
    w.onSample(50000);
    const int64_t before = w.window;
    // With a round trip of 0 there is nothing to judge by, so even heavy use must not grow the
    // window.
    for (int i = 0; i < 50; ++i)
        w.update(0, 1000000, 0, i * 1000);
    EXPECT_EQ(w.window, before);
    EXPECT_EQ(w.minRttUs, 0);
}

TEST(SendWindowTest, GrowsFromThreeQuartersBusyAndShrinksWhenARoundTripQueues)
{
    SendWindow w;
    w.onSample(40000); // bounds 40000 .. 80000
    EXPECT_EQ(w.window, 40000);
    w.update(0, 40000 * 3 / 4 - 1, 1000, 0);
    EXPECT_EQ(w.window, 40000);
    w.update(0, 40000 * 3 / 4, 1000, 1000);
    EXPECT_EQ(w.window, 45000);
    for (int i = 0; i < 20; ++i)
        w.update(0, w.window, 1000, 2000 + i);
    EXPECT_EQ(w.window, 80000) << "growth stops at twice the estimate";

    w.update(0, 0, 1000 + queueThresholdUs() - 1, 3000);
    EXPECT_EQ(w.window, 80000) << "just under the threshold";
    // Nothing is in use here, so only the delay acts: an eighth comes off, 80000 - 10000 = 70000.
    w.update(0, 0, 1000 + queueThresholdUs(), 4000);
    EXPECT_EQ(w.window, 70000);
    for (int i = 0; i < 20; ++i)
        w.update(0, 0, 1000 + queueThresholdUs(), 5000 + i);
    EXPECT_EQ(w.window, 40000) << "shrinking stops at the estimate";
}

TEST(SendWindowTest, MinimumRoundTripIsRetakenAfterTenSeconds)
{
    SendWindow w;
    w.update(0, 0, 1000, 0);
    w.update(0, 0, 50000, 5000000);
    EXPECT_EQ(w.minRttUs, 1000);
    // One microsecond past ten seconds after the sample at 0, the larger time replaces the
    // smaller.
    w.update(0, 0, 50000, 10000001);
    EXPECT_EQ(w.minRttUs, 50000);
    EXPECT_EQ(w.minRttAtUs, 10000001);
    w.update(0, 0, 50000, 10000002);
    EXPECT_EQ(w.minRttAtUs, 10000002) << "an equal sample is taken again";
}
