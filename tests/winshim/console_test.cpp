#include "winapi.h"
#include "tests/support/Wait.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

std::atomic<int> firstCalls{0};
std::atomic<int> lastCalls{0};
std::atomic<int> blockedEvents{0};
std::atomic<DWORD> lastType{0xFFFFFFFFu};
std::atomic<bool> release{false};

BOOL WINAPI firstRoutine(DWORD)
{
    firstCalls.fetch_add(1);
    return TRUE;
}

// The type is stored before the call is counted: the test reads it once it sees the count.
BOOL WINAPI lastRoutine(DWORD type)
{
    lastType.store(type);
    lastCalls.fetch_add(1);
    return TRUE;
}

// Holds its event, as a routine that waits for the program to stop does.
BOOL WINAPI blockingRoutine(DWORD)
{
    blockedEvents.fetch_add(1);
    while (!release.load())
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return TRUE;
}

} // namespace

TEST(ConsoleTest, TheLastRoutineRegisteredSeesTheBreakEventFirst)
{
    // Counted from nothing, so that the case holds when run again in one process (--gtest_repeat).
    firstCalls.store(0);
    lastCalls.store(0);
    lastType.store(0xFFFFFFFFu);
    ASSERT_TRUE(SetConsoleCtrlHandler(firstRoutine, TRUE));
    ASSERT_TRUE(SetConsoleCtrlHandler(lastRoutine, TRUE));
    kill(getpid(), SIGQUIT);
    ASSERT_TRUE(waitUntil([&] { return lastCalls.load() >= 1; }));
    EXPECT_EQ(lastType.load(), CTRL_BREAK_EVENT);
    EXPECT_EQ(firstCalls.load(), 0);

    ASSERT_TRUE(SetConsoleCtrlHandler(lastRoutine, FALSE));
    EXPECT_FALSE(SetConsoleCtrlHandler(lastRoutine, FALSE));
    kill(getpid(), SIGQUIT);
    ASSERT_TRUE(waitUntil([&] { return firstCalls.load() >= 1; }));
    EXPECT_EQ(lastCalls.load(), 1);
    ASSERT_TRUE(SetConsoleCtrlHandler(firstRoutine, FALSE));
}

TEST(ConsoleTest, EachEventRunsOnItsOwnThreadWhileAnEarlierOneIsHeld)
{
    ASSERT_TRUE(SetConsoleCtrlHandler(blockingRoutine, TRUE));
    kill(getpid(), SIGQUIT);
    ASSERT_TRUE(waitUntil([&] { return blockedEvents.load() >= 1; }));
    kill(getpid(), SIGQUIT);
    EXPECT_TRUE(waitUntil([&] { return blockedEvents.load() >= 2; }));
    release.store(true);
    ASSERT_TRUE(SetConsoleCtrlHandler(blockingRoutine, FALSE));
}

TEST(ConsoleTest, PriorityClassIsRefusedForOtherProcessesAndUnknownClasses)
{
    EXPECT_FALSE(SetPriorityClass(nullptr, ABOVE_NORMAL_PRIORITY_CLASS));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_FALSE(SetPriorityClass(GetCurrentProcess(), 0x1234));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}
