#include "server/platform/windows/GlobalMemoryOwner.h"

#include "winshim/support/ScopedMachine.h"

#include <gtest/gtest.h>

#include <utility>

using namespace Vymora;

namespace {

// A block locks only while it lives: locking it tells whether its owner has freed it.
bool alive(HGLOBAL memory)
{
    if (!GlobalLock(memory))
        return false;
    GlobalUnlock(memory);
    return true;
}

class GlobalMemoryOwnerTest : public ::testing::Test {
protected:
    static HGLOBAL allocate() { return GlobalAlloc(GMEM_MOVEABLE, 16); }

    ScopedMachine machine_;
};

TEST_F(GlobalMemoryOwnerTest, FreesItsBlockWhenItGoes)
{
    HGLOBAL memory = nullptr;
    {
        GlobalMemoryOwner owner(allocate());
        ASSERT_TRUE(owner);
        memory = owner.get();
        EXPECT_TRUE(alive(memory));
    }
    EXPECT_FALSE(alive(memory));
}

TEST_F(GlobalMemoryOwnerTest, ReleaseHandsTheBlockOverUnfreed)
{
    HGLOBAL handed = nullptr;
    {
        GlobalMemoryOwner owner(allocate());
        handed = owner.release();
        EXPECT_FALSE(owner);
    }
    EXPECT_TRUE(alive(handed));
    GlobalFree(handed);
}

TEST_F(GlobalMemoryOwnerTest, MovesAndResetsFreeExactlyTheBlocksLeft)
{
    GlobalMemoryOwner first(allocate());
    HGLOBAL firstBlock = first.get();
    GlobalMemoryOwner second(std::move(first));
    EXPECT_FALSE(first);
    EXPECT_EQ(second.get(), firstBlock);
    EXPECT_TRUE(alive(firstBlock));

    GlobalMemoryOwner third(allocate());
    HGLOBAL thirdBlock = third.get();
    third = std::move(second);
    EXPECT_FALSE(alive(thirdBlock)) << "the block assigned over is freed";
    EXPECT_TRUE(alive(firstBlock));

    third.reset(third.get());
    EXPECT_TRUE(alive(firstBlock)) << "taking the same block again keeps it";
    third.reset();
    EXPECT_FALSE(alive(firstBlock));
    EXPECT_FALSE(GlobalMemoryOwner(nullptr));
}

} // namespace
