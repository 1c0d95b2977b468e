/*
 * Checks who owns pixels and frames. An Image either owns its bytes in pixels or views a caller's
 * buffer through external, and the image tests pin down when copying writes, replaces or keeps
 * such a view. The pool tests follow a frame from acquire, which returns it with a count of one,
 * through FrameRef::adopt and share, to the last release that puts it back in the pool. They also
 * cover how a pool grows on request and shrinks again.
 */
#include "server/base/Image.h"
#include "server/core/capture/FramePool.h"
#include "server/core/capture/FrameRef.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <vector>

using namespace Vymora;

TEST(ImageTest, NullnessFollowsSizeAndPixelData)
{
    Image empty;
    EXPECT_TRUE(empty.isNull());
    EXPECT_EQ(empty.format, nativePixelFormat());

    // Dimensions alone do not make an image: without pixel data it still counts as null.
    Image sizedNoData;
    sizedNoData.width = 4;
    sizedNoData.height = 4;
    EXPECT_TRUE(sizedNoData.isNull());

    const uint8_t buffer[16] = {};
    Image wrapped;
    wrapped.wrap(buffer, 2, 2, nativePixelFormat());
    EXPECT_FALSE(wrapped.isNull());
    EXPECT_EQ(wrapped.data(), buffer);
}

TEST(ImageTest, AllocateKeepsSmallSlackAndFreesLargeSlack)
{
    Image img;
    img.allocate(1000, 1000, nativePixelFormat());
    const size_t capacity = img.pixels.capacity();
    // 999 x 999 x 4 bytes is just under the 4,000,000 already held, so the storage is kept. The
    // quarter-size request for 1,000,000 bytes further down must release the slack and end with an
    // exact capacity.
    img.allocate(999, 999, nativePixelFormat());
    EXPECT_EQ(img.pixels.size(), 3992004u);
    EXPECT_EQ(img.pixels.capacity(), capacity);
    img.allocate(500, 500, nativePixelFormat());
    EXPECT_EQ(img.pixels.size(), 1000000u);
    EXPECT_EQ(img.pixels.capacity(), 1000000u);
}

TEST(ImageTest, CopyRectNeedsEqualFormats)
{
    Image src, dst;
    src.allocate(4, 4, nativePixelFormat());
    std::fill(src.pixels.begin(), src.pixels.end(), 0xAB);
    // Swapping the red and blue shifts leaves the pixel size equal but the byte order different.
    // copyRect does not convert, so it must write nothing.
    PixelFormat other = nativePixelFormat();
    other.redShift = 0;
    other.blueShift = 16;
    dst.allocate(4, 4, other);
    dst.copyRect(src, 1, 1, Rect{1, 1, 3, 3});
    EXPECT_EQ(std::count(dst.pixels.begin(), dst.pixels.end(), 0xAB), 0);

    dst.allocate(4, 4, nativePixelFormat());
    dst.copyRect(src, 1, 1, Rect{1, 1, 3, 3});
    // The 2 x 2 pixels from (1, 1) to (3, 3) land at (1, 1), 16 bytes in all. The first of them is
    // byte (1 * 4 + 1) * 4 = 20, and the pixel at the origin stays zero.
    EXPECT_EQ(std::count(dst.pixels.begin(), dst.pixels.end(), 0xAB), 2 * 2 * 4);
    EXPECT_EQ(dst.pixels[(1 * 4 + 1) * 4], 0xAB);
    EXPECT_EQ(dst.pixels[0], 0);
}

namespace {

// A destination viewing a borrowed buffer of 0x11 bytes, and an owned source of 0x77 bytes.
struct BorrowedTarget {
    // dst keeps a plain pointer into this vector, so the vector must not be resized, and a copy of
    // the struct would still view the original's buffer.
    std::vector<uint8_t> borrowed = std::vector<uint8_t>(4 * 4 * 4, 0x11);
    Image dst;
    Image src;

    BorrowedTarget()
    {
        dst.wrap(borrowed.data(), 4, 4, nativePixelFormat());
        src.allocate(4, 4, nativePixelFormat());
        std::fill(src.pixels.begin(), src.pixels.end(), 0x77);
    }
    bool borrowedUntouched() const { return std::count(borrowed.begin(), borrowed.end(), 0x11) == 64; }
};

} // namespace

TEST(ImageTest, CopyFromLeavesBorrowedBufferUntouched)
{
    BorrowedTarget t;
    // A full copy into a viewing image drops the view and gives it storage of its own, rather than
    // writing through the pointer.
    t.dst.copyFrom(&t.src);

    EXPECT_TRUE(t.borrowedUntouched());
    EXPECT_EQ(t.dst.external, nullptr);
    EXPECT_EQ(t.dst.pixels, t.src.pixels);
}

TEST(ImageTest, CopyRectNeverWritesABorrowedBuffer)
{
    BorrowedTarget t;
    // A partial copy, in contrast, does nothing to a viewing image: it neither writes nor
    // detaches, and dst still points at the borrowed bytes.
    t.dst.copyRect(t.src, 0, 0, Rect{0, 0, 4, 4});

    EXPECT_TRUE(t.borrowedUntouched());
    EXPECT_EQ(t.dst.data(), t.borrowed.data());
}

TEST(ImageTest, CopyFromNullSourceChangesNothing)
{
    Image dst;
    dst.allocate(3, 3, nativePixelFormat());
    // A source with no size or pixels is ignored just like a null pointer, so dst keeps its 3 x 3
    // x 4 = 36 bytes.
    Image zero;
    dst.copyFrom(&zero);
    dst.copyFrom(nullptr);
    EXPECT_EQ(dst.width, 3);
    EXPECT_EQ(dst.pixels.size(), 36u);
}

TEST(ImageTest, CopyOfWrappedImageViewsTheSameBuffer)
{
    const uint8_t buffer[4] = {1, 2, 3, 4};
    Image a;
    a.wrap(buffer, 1, 1, nativePixelFormat());
    // Copying a view copies the pointer and not the bytes, so the buffer has to outlive both
    // images.
    Image b(a);
    EXPECT_EQ(b.data(), buffer);
}

TEST(FramePoolTest, HandsOutEveryFrameThenNoneAndReusesLastReleased)
{
    // The pool is declared before the references, so it is destroyed after them and each frame
    // still has a pool to return to.
    FramePool pool(6);
    std::vector<FrameRef> held;
    for (int i = 0; i < 6; ++i) {
        // adopt takes over the count of one that acquire has set; adding another would keep the
        // frame from ever returning.
        held.push_back(FrameRef::adopt(pool.acquire(uint64_t(i + 1))));
        ASSERT_TRUE(held.back());
        EXPECT_EQ(held.back()->sequence, uint64_t(i + 1));
        EXPECT_EQ(held.back()->refCount.load(), 1);
    }
    EXPECT_EQ(pool.acquire(7), nullptr);
    // Plain pointers remember the frames after their references are reset. held[4] is released
    // last, so it is handed out first.
    PooledFrame *second = held[2].get(), *fourth = held[4].get();
    held[2].reset();
    held[4].reset();
    held.push_back(FrameRef::adopt(pool.acquire(8)));
    EXPECT_EQ(held.back().get(), fourth);
    held.push_back(FrameRef::adopt(pool.acquire(9)));
    EXPECT_EQ(held.back().get(), second);
}

TEST(FramePoolTest, GrowsWhenAskedUpToItsBoundAndShrinksBackKeepingOneSpare)
{
    FramePool pool(2);
    std::vector<FrameRef> held;
    held.push_back(FrameRef::adopt(pool.acquire(1)));
    held.push_back(FrameRef::adopt(pool.acquire(2)));
    EXPECT_EQ(pool.acquire(3), nullptr) << "without a bound the pool never grows";
    EXPECT_EQ(pool.acquire(3, 1), nullptr) << "a bound below the base count changes nothing";
    // The second argument lets the pool grow to four frames in total for this call; once four are
    // out, even that bound yields null.
    held.push_back(FrameRef::adopt(pool.acquire(3, 4)));
    held.push_back(FrameRef::adopt(pool.acquire(4, 4)));
    ASSERT_TRUE(held[2]);
    ASSERT_TRUE(held[3]);
    EXPECT_EQ(held[3]->sequence, 4u);
    EXPECT_EQ(held[3]->refCount.load(), 1);
    EXPECT_EQ(pool.acquire(5, 4), nullptr);
    EXPECT_EQ(pool.frameCount(), 4u);

    // Expected counts after each release. The first leaves one spare. The next two would make a
    // second spare, so a frame is dropped each time, until the base count of 2 is reached; from
    // there the last release only adds to the free frames.
    const struct {
        size_t frames, free;
    } after[] = {{4, 1}, {3, 1}, {2, 1}, {2, 2}};
    for (size_t i = 0; i < held.size(); ++i) {
        held[i].reset();
        EXPECT_EQ(pool.frameCount(), after[i].frames) << "after release " << i;
        EXPECT_EQ(pool.freeCount(), after[i].free) << "after release " << i;
    }
}

TEST(FramePoolTest, LastOfTwoHoldersReturnsTheFrameOnce)
{
    FramePool pool(1);
    FrameRef first = FrameRef::adopt(pool.acquire(1));
    FrameRef second = first.share();
    EXPECT_EQ(second.get(), first.get());
    EXPECT_EQ(first->refCount.load(), 2);
    // Each thread takes one of the two references by move, so none stays behind in this thread.
    // Whichever reset comes last returns the frame; a free count of 0 or 2 would mean a lost or
    // doubled return.
    std::thread a([held = std::move(first)]() mutable { held.reset(); });
    std::thread b([held = std::move(second)]() mutable { held.reset(); });
    a.join();
    b.join();
    EXPECT_EQ(pool.freeCount(), 1u);
}

// Handing a reference on moves its count with it; only the holder that lets go returns the frame.
TEST(FramePoolTest, AMovedReferenceKeepsItsOneCount)
{
    FramePool pool(1);
    FrameRef held = FrameRef::adopt(pool.acquire(1));
    PooledFrame *frame = held.get();
    FrameRef moved = std::move(held);
    EXPECT_FALSE(held);
    EXPECT_EQ(moved.get(), frame);
    EXPECT_EQ(frame->refCount.load(), 1);
    FrameRef other;
    other = std::move(moved);
    EXPECT_EQ(frame->refCount.load(), 1);
    EXPECT_EQ(pool.freeCount(), 0u);
    // Assigning an empty reference lets go of the frame held before, here the last count.
    other = FrameRef();
    EXPECT_EQ(pool.freeCount(), 1u) << "assigning over a reference gives its count back";
    EXPECT_FALSE(FrameRef().share()) << "sharing no frame gives no frame";
}
