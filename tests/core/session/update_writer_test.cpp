// The update writer on its own, driven as a session drives it: what its result tells the session, and
// what it leaves in the session's damage.
#include "server/base/DamageRegion.h"
#include "server/base/Image.h"
#include "server/base/MoveList.h"
#include "server/base/RfbNumbers.h"
#include "server/core/link/LaneSet.h"
#include "server/core/session/CursorState.h"
#include "server/core/session/UpdateWriter.h"
#include "server/encoders/ClientEncodingPrefs.h"
#include "server/encoders/ColorCache.h"
#include "server/encoders/EncoderSet.h"
#include "tests/core/support/RecordingBuffer.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

using namespace Vymora;
using Vymora::Test::RecordingBuffer;

namespace {

constexpr int32_t kWidth = 64;
constexpr int32_t kHeight = 48;

// A session's side of one writer: a still frame, its damage and moves, and a client that lists Raw
// and the pointer position and was told the frame's size.
struct WriterRig {
    RecordingBuffer out;
    PixelFormat format = nativePixelFormat();
    Image frame;
    DamageRegion damage;
    MoveList moves;
    CursorState cursor;
    ColorCache color;
    EncoderSet encoders{&out, format};
    ClientEncodingPrefs prefs;
    std::set<int32_t> listed{Encoding::Raw, Encoding::PointerPos};
    LaneSet lanes;
    UpdateWriter writer{listed, lanes};
    std::vector<Rect> rects;

    WriterRig() { frame.allocate(kWidth, kHeight, format); }

    UpdateWriter::Result write()
    {
        const UpdateWriter::Result result = writer.write(
            {&out, rects, frame, damage, moves, cursor, &encoders, prefs, format, color, kWidth, kHeight, true});
        result.applyTo(damage, moves, cursor);
        return result;
    }

    // The rectangle count of the FramebufferUpdate that starts at byte at.
    uint64_t countAt(size_t at) const
    {
        at += 2;
        return out.readBig(at, 2);
    }
};

} // namespace

// An update carries at most 150 rectangles; the rest wait in the damage for the next one, which the
// writer reports as work still pending.
TEST(UpdateWriter, RectsBeyondTheMostWaitInTheDamage)
{
    WriterRig rig;
    for (int32_t y = 0; y < kHeight && rig.rects.size() < 200; y += 3)
        for (int32_t x = 0; x < kWidth - 1 && rig.rects.size() < 200; x += 3)
            rig.rects.push_back(Rect::fromXywh(x, y, 1, 1));
    const UpdateWriter::Result first = rig.write();
    EXPECT_EQ(first.outcome, UpdateWriter::Outcome::Written);
    EXPECT_EQ(first.bytes, int64_t(rig.out.bytes.size())) << "the result counts every byte of the update";
    EXPECT_EQ(rig.countAt(0), 150u);
    EXPECT_EQ(rig.damage.rects.size(), 50u);
    EXPECT_TRUE(rig.writer.deferredPending());

    const size_t second = rig.out.bytes.size();
    rig.rects = rig.damage.rects;
    EXPECT_EQ(rig.write().outcome, UpdateWriter::Outcome::Written);
    EXPECT_EQ(rig.countAt(second), 50u);
    EXPECT_TRUE(rig.damage.isEmpty());
    EXPECT_FALSE(rig.writer.deferredPending());
    EXPECT_EQ(rig.writer.updateNumber(), 2u);
}

// With no pixels to send, a pending pointer is an update of its own that answers the request; with
// nothing due (and no update mark for tile checks) nothing is written and the request stays open.
TEST(UpdateWriter, APointerAloneAnswersTheRequest)
{
    WriterRig rig;
    rig.writer.queuePointer(5, 7);
    EXPECT_EQ(rig.write().outcome, UpdateWriter::Outcome::Answered);
    EXPECT_EQ(rig.countAt(0), 1u);
    size_t at = 4;
    EXPECT_EQ(rig.out.readBig(at, 2), 5u);
    EXPECT_EQ(rig.out.readBig(at, 2), 7u);
    EXPECT_EQ(rig.out.readBig(at, 4), 0u);
    EXPECT_EQ(int32_t(rig.out.readBig(at, 4)), Encoding::PointerPos);
    EXPECT_FALSE(rig.writer.pointerDue());

    const size_t written = rig.out.bytes.size();
    EXPECT_EQ(rig.write().outcome, UpdateWriter::Outcome::Held);
    EXPECT_EQ(rig.out.bytes.size(), written);
}

// Rectangles clipped away (a size switch left them queued) owe the client the whole frame: the result
// says so for that update only.
TEST(UpdateWriter, AClipOwesTheWholeFrameOnce)
{
    WriterRig rig;
    rig.rects = {Rect::fromXywh(kWidth + 10, 0, 8, 8)};
    const UpdateWriter::Result clipped = rig.write();
    EXPECT_EQ(clipped.outcome, UpdateWriter::Outcome::Written);
    EXPECT_TRUE(clipped.fullRefreshOwed);
    EXPECT_EQ(rig.countAt(0), 0u);

    rig.rects = {Rect::fromXywh(0, 0, 8, 8)};
    const UpdateWriter::Result next = rig.write();
    EXPECT_EQ(next.outcome, UpdateWriter::Outcome::Written);
    EXPECT_FALSE(next.fullRefreshOwed);
}
