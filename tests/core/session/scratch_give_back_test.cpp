// What a large update leaves in a session's encoders beyond their size between updates: kept while
// updates follow each other, given back once the session has sent nothing for the hold, and never a
// reason to wake a session whose updates all fit.
#include "server/base/Image.h"
#include "server/base/PixelFormat.h"
#include "server/base/Rect.h"
#include "server/base/RfbNumbers.h"
#include "server/core/session/ScratchGiveBack.h"
#include "server/encoders/EncoderSet.h"
#include "tests/core/support/RecordingBuffer.h"
#include "tests/support/ManualClock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <random>

using namespace Vymora;
using Vymora::Test::RecordingBuffer;

namespace {

constexpr std::chrono::nanoseconds kHold{ScratchGiveBack::kHoldNs};
constexpr std::chrono::nanoseconds kTick{1};

// Noise, which no encoder shrinks: its form before compression is as large as its pixels.
Image scratchNoise(int32_t width, int32_t height)
{
    Image image;
    image.allocate(width, height, nativePixelFormat());
    std::mt19937 random(7);
    for (uint8_t *p = image.mutableData(), *end = p + image.byteCount(); p < end; ++p)
        *p = uint8_t(random());
    return image;
}

// A session's encoders with one written update after another, each the whole picture or a corner of it.
struct EncodedUpdates {
    explicit EncodedUpdates(int32_t encoding) : encoders(&out, nativePixelFormat()), encoder(encoders.select(encoding))
    {}

    void giveBackWhenDue()
    {
        if (giveBack.takeDue())
            encoders.giveBackSpareScratch();
    }

    void update(const Rect &area)
    {
        ASSERT_TRUE(encoder->encodeRect(area, &picture));
        out.bytes.clear();
        giveBack.afterUpdate(encoders.holdsSpareScratch());
    }

    RecordingBuffer out;
    EncoderSet encoders;
    Encoder *encoder;
    // Far more than ZRLE and Zlib keep between rects in their buffers.
    const Image picture = scratchNoise(1024, 768);
    ScratchGiveBack giveBack{ManualClock::now};
};

const Rect wholePicture{0, 0, 768, 1024};
const Rect pictureCorner{0, 0, 16, 16};

} // namespace

TEST(ScratchGiveBack, WhatALargeUpdateLeftGoesOnceNothingWasSentForTheHold)
{
    for (const int32_t encoding : {Encoding::ZRLE, Encoding::Zlib}) {
        SCOPED_TRACE(encoding);
        EncodedUpdates s(encoding);
        s.update(wholePicture);
        ASSERT_TRUE(s.encoders.holdsSpareScratch());
        EXPECT_EQ(s.giveBack.dueInNs(), ScratchGiveBack::kHoldNs);

        // Whole pictures one after another keep the pages: each starts the hold again.
        ManualClock::advance(kHold - kTick);
        s.giveBackWhenDue();
        EXPECT_TRUE(s.encoders.holdsSpareScratch()) << "given back before the hold ran out";
        s.update(wholePicture);
        ManualClock::advance(kHold - kTick);
        EXPECT_EQ(s.giveBack.dueInNs(), 1);
        s.giveBackWhenDue();
        EXPECT_TRUE(s.encoders.holdsSpareScratch()) << "the second whole picture did not start the hold again";

        ManualClock::advance(kTick);
        s.giveBackWhenDue();
        EXPECT_FALSE(s.encoders.holdsSpareScratch());
        EXPECT_EQ(s.giveBack.dueInNs(), -1) << "nothing is left to wake the session for";
    }
}

// The usual update, within what the encoder keeps, sets no timer; after a large one it gives the
// pages back itself, and the session then has nothing to wait for either.
TEST(ScratchGiveBack, UpdatesWithinTheKeptPartLeaveNothingToWaitFor)
{
    EncodedUpdates s(Encoding::ZRLE);
    s.update(pictureCorner);
    EXPECT_EQ(s.giveBack.dueInNs(), -1);
    s.update(wholePicture);
    ASSERT_EQ(s.giveBack.dueInNs(), ScratchGiveBack::kHoldNs);
    s.update(pictureCorner);
    EXPECT_FALSE(s.encoders.holdsSpareScratch());
    EXPECT_EQ(s.giveBack.dueInNs(), -1);
}

// A client that switched encodings after a large update leaves that scratch with an encoder it no
// longer uses; the give-back reaches it all the same.
TEST(ScratchGiveBack, ReachesTheEncoderAClientLeft)
{
    EncodedUpdates s(Encoding::ZRLE);
    s.update(wholePicture);
    s.encoder = s.encoders.select(Encoding::Raw);
    s.update(pictureCorner);
    ASSERT_EQ(s.giveBack.dueInNs(), ScratchGiveBack::kHoldNs);
    ManualClock::advance(kHold);
    s.giveBackWhenDue();
    EXPECT_FALSE(s.encoders.holdsSpareScratch());
}
