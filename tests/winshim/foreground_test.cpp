// The foreground window: the machine file's "foreground" member puts another process's window, a
// given window or none in front; without it and without an X session no window is in front, and the
// rectangles of windows that are not the X session's cannot be read.
#include "winapi.h"

#include "tests/support/Wait.h"
#include "tests/winshim/support/ScopedMachine.h"

#include <gtest/gtest.h>

#include <cstdlib>

using winshim::Json;

TEST(Foreground, TheMachinePutsAnotherProcessWindowInFront)
{
    ScopedMachine machine(R"({"foreground": {"pid": 4242}})");
    const HWND front = GetForegroundWindow();
    ASSERT_NE(front, nullptr);
    DWORD pid = 0;
    EXPECT_NE(GetWindowThreadProcessId(front, &pid), 0u);
    EXPECT_EQ(pid, 4242u);

    machine.edit([](Json &m) { m["foreground"] = {{"pid", GetCurrentProcessId()}, {"window", 0x5150}}; });
    EXPECT_EQ(GetForegroundWindow(), reinterpret_cast<HWND>(0x5150));
    EXPECT_EQ(GetWindowThreadProcessId(reinterpret_cast<HWND>(0x5150), &pid), GetCurrentThreadId());
    EXPECT_EQ(pid, GetCurrentProcessId());
    // The window it no longer puts in front names no process.
    EXPECT_EQ(GetWindowThreadProcessId(front, &pid), 0u);

    machine.edit([](Json &m) { m["foreground"] = "none"; });
    EXPECT_EQ(GetForegroundWindow(), nullptr);
}

// A test sees how often a program asked (the tray's popup polls), and the fault plan can put no
// window in front for a while.
TEST(Foreground, TheCallsAreCountedAndAFaultPutsNoWindowInFront)
{
    ScopedMachine machine(R"({"foreground": {"pid": 4242}, "countCalls": ["GetForegroundWindow"]})");
    machine.setFault("GetForegroundWindow", Json{{"lastError", 5}, {"times", 1}});
    EXPECT_EQ(GetForegroundWindow(), nullptr);
    EXPECT_NE(GetForegroundWindow(), nullptr);
    EXPECT_TRUE(waitUntil([&] { return winshim::intOf(machine.observed()["calls"]["GetForegroundWindow"]) == 2; }));
}

TEST(Foreground, WithoutAnXSessionNoWindowIsInFrontAndNoneHasARectangle)
{
    ScopedMachine machine;
    const char *display = std::getenv("DISPLAY");
    const std::string kept = display ? display : "";
    unsetenv("DISPLAY");
    EXPECT_EQ(GetForegroundWindow(), nullptr);
    RECT rect{};
    SetLastError(0);
    EXPECT_FALSE(GetWindowRect(reinterpret_cast<HWND>(0x400001), &rect));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
    EXPECT_FALSE(GetClientRect(reinterpret_cast<HWND>(0x400001), &rect));
    EXPECT_FALSE(GetClientRect(nullptr, &rect));
    if (display)
        setenv("DISPLAY", kept.c_str(), 1);
}
