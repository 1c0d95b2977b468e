#include "common/windows/HandleOwner.h"

#include "winshim/support/ScopedMachine.h"

#include <gtest/gtest.h>

#include <utility>

using namespace Vymora;

namespace {

// A machine of its own, so the named event meets nobody else's.
class HandleOwnerTest : public ::testing::Test {
protected:
    // A named event outlives its handles only while one is open: opening it by name tells whether
    // the owner still holds its handle.
    static HANDLE create() { return CreateEventW(nullptr, TRUE, FALSE, name); }
    static bool stillOpen()
    {
        HANDLE probe = OpenEventW(EVENT_MODIFY_STATE, FALSE, name);
        if (!probe)
            return false;
        CloseHandle(probe);
        return true;
    }

    static constexpr WCHAR name[] = VY_W("Local\\HandleOwnerTestEvent");
    ScopedMachine machine_{R"({"sessionId": 1})"};
};

TEST_F(HandleOwnerTest, ClosesItsHandleWhenItGoes)
{
    {
        HandleOwner owner(create());
        ASSERT_TRUE(owner);
        EXPECT_TRUE(stillOpen());
    }
    EXPECT_FALSE(stillOpen());
}

TEST_F(HandleOwnerTest, KnowsBothInvalidValuesAndClosesNeither)
{
    EXPECT_FALSE(HandleOwner());
    EXPECT_FALSE(HandleOwner(nullptr));
    EXPECT_FALSE(HandleOwner(INVALID_HANDLE_VALUE));
    HandleOwner failed(INVALID_HANDLE_VALUE);
    EXPECT_EQ(failed.get(), INVALID_HANDLE_VALUE) << "the caller may still compare the value it got";
}

TEST_F(HandleOwnerTest, ReleaseHandsTheHandleOverUnclosed)
{
    HANDLE handed = nullptr;
    {
        HandleOwner owner(create());
        handed = owner.release();
        EXPECT_FALSE(owner);
        EXPECT_EQ(owner.get(), nullptr);
    }
    EXPECT_TRUE(stillOpen());
    EXPECT_TRUE(CloseHandle(handed));
    EXPECT_FALSE(stillOpen());
}

TEST_F(HandleOwnerTest, ResetClosesTheOldHandleAndKeepsTheNew)
{
    HandleOwner owner(create());
    HANDLE second = create();
    owner.reset(second);
    EXPECT_EQ(owner.get(), second);
    EXPECT_TRUE(stillOpen()) << "the second handle names the same event";
    owner.reset();
    EXPECT_FALSE(owner);
    EXPECT_FALSE(stillOpen());
}

TEST_F(HandleOwnerTest, MovesHandTheOneHandleOver)
{
    HandleOwner first(create());
    const HANDLE raw = first.get();
    HandleOwner second(std::move(first));
    EXPECT_FALSE(first);
    EXPECT_EQ(second.get(), raw);
    HandleOwner third;
    third = std::move(second);
    EXPECT_EQ(third.get(), raw);
    EXPECT_TRUE(stillOpen());
    third = HandleOwner();
    EXPECT_FALSE(stillOpen());
}

} // namespace
