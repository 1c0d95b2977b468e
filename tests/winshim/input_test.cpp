// Injected input and the keyboard: SendInput's log of what went in, the pointer and caps lock it
// moves on the machine, the fault that refuses it, and the two keyboard layouts.
#include "winshim/support/ScopedMachine.h"

#include "winapi.h"

#include <gtest/gtest.h>

using winshim::Json;

namespace {

// The scan code is looked up through the machine's keyboard layout, so the ScopedMachine has to
// exist before this is called. 'A' gets 0x1E on the default machine; flags is 0 for a press and
// KEYEVENTF_KEYUP for a release.
INPUT keyInput(WORD vk, DWORD flags)
{
    INPUT input{};
    input.type = INPUT_KEYBOARD;
    input.ki.wVk = vk;
    input.ki.wScan = WORD(MapVirtualKeyW(vk, MAPVK_VK_TO_VSC));
    input.ki.dwFlags = flags;
    return input;
}

// mouseData is unsigned, but a wheel turn has a sign: -120 travels as 0xFFFFFF88 and must be
// logged as -120 again.
INPUT mouseInput(LONG dx, LONG dy, DWORD flags, int32_t data = 0)
{
    INPUT input{};
    input.type = INPUT_MOUSE;
    input.mi.dx = dx;
    input.mi.dy = dy;
    input.mi.mouseData = DWORD(data);
    input.mi.dwFlags = flags;
    return input;
}

// Gives a null value, not an empty array, as long as nothing was injected.
Json injected(ScopedMachine &machine)
{
    return winshim::member(machine.observed(), "input");
}

POINT cursor()
{
    POINT p{};
    GetCursorPos(&p);
    return p;
}

// Two monitors side by side, the primary on the left: a virtual desktop 3840 wide.
Json twoMonitors()
{
    Json left = ScopedMachine::monitor("\\\\.\\DISPLAY1", 0, 0, 1920, 1080);
    // An absolute move without MOUSEEVENTF_VIRTUALDESK is scaled to the primary monitor, so the
    // choice is made explicit here.
    left["primary"] = true;
    return Json{{"monitors", Json::array({left, ScopedMachine::monitor("\\\\.\\DISPLAY2", 1920, 0, 1920, 1080)})}};
}

} // namespace

TEST(Input, EveryEventIsLoggedWithItsCall)
{
    ScopedMachine machine;
    INPUT keys[2] = {keyInput('A', 0), keyInput('A', KEYEVENTF_KEYUP)};
    ASSERT_EQ(SendInput(2, keys, sizeof(INPUT)), 2u);
    INPUT wheel = mouseInput(0, 0, MOUSEEVENTF_WHEEL, -120);
    ASSERT_EQ(SendInput(1, &wheel, sizeof(INPUT)), 1u);

    const Json log = injected(machine);
    ASSERT_EQ(log.size(), 3u);
    // The call number is compared with itself because its starting value is not part of the rule.
    // The other members must match exactly, and an extra one would fail the comparison.
    EXPECT_EQ(log[0], (Json{{"call", log[0]["call"]}, {"type", "key"}, {"vk", 0x41}, {"scan", 0x1E}, {"flags", 0}}));
    EXPECT_EQ(log[1]["flags"], KEYEVENTF_KEYUP);
    EXPECT_EQ(log[1]["call"], log[0]["call"]);
    // Both key events went in with one SendInput and share a number; the wheel came with the next
    // call and has the number after it.
    EXPECT_EQ(log[2]["call"], log[0]["call"].get<int64_t>() + 1);
    EXPECT_EQ(log[2]["type"], "mouse");
    EXPECT_EQ(log[2]["data"], -120);
    EXPECT_EQ(log[2]["flags"], MOUSEEVENTF_WHEEL);
}

TEST(Input, AbsoluteMovesPutThePointerOnTheNearestPixel)
{
    ScopedMachine machine(twoMonitors().dump());
    struct Case {
        LONG ax, ay;
        DWORD flags;
        POINT expected;
    };
    const DWORD desk = MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE | MOUSEEVENTF_VIRTUALDESK;
    // The range 0 to 65535 is stretched over the pixels 0 to width - 1, so 65535 lands on 3839 and
    // not on 3840. Vertically, 32785 x 1079 / 65535 = 539.79 gives 540.
    const Case cases[] = {
        {0, 0, desk, {0, 0}},
        {65535, 65535, desk, {3839, 1079}},
        {32776, 32785, desk, {1920, 540}}, // 32776 x 3839 / 65535 = 1920.0002
        {32767, 0, desk, {1919, 0}},       // 1919.44: the nearer pixel
        {65535, 0, MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE, {1919, 0}}, // the primary monitor only
    };
    for (const Case &c : cases) {
        INPUT move = mouseInput(c.ax, c.ay, c.flags);
        ASSERT_EQ(SendInput(1, &move, sizeof(INPUT)), 1u);
        EXPECT_EQ(cursor().x, c.expected.x) << c.ax;
        EXPECT_EQ(cursor().y, c.expected.y) << c.ay;
    }
    const Json last = injected(machine).back();
    // The log holds the pixel the pointer reached, 1919, not the 65535 that was sent.
    EXPECT_EQ(last["x"], 1919);
    EXPECT_EQ(last["y"], 0);
}

TEST(Input, AnInjectedCapsLockPressTogglesCapsLock)
{
    ScopedMachine machine;
    // The low bit of GetKeyState is the toggle; the high bit tells whether the key is down, so it
    // is masked out.
    EXPECT_EQ(GetKeyState(VK_CAPITAL) & 1, 0);
    INPUT tap[2] = {keyInput(VK_CAPITAL, 0), keyInput(VK_CAPITAL, KEYEVENTF_KEYUP)};
    SendInput(2, tap, sizeof(INPUT));
    EXPECT_EQ(GetKeyState(VK_CAPITAL) & 1, 1);
    // A release alone must change nothing: the press does the toggling, otherwise a whole tap
    // would cancel itself.
    SendInput(1, &tap[1], sizeof(INPUT));
    EXPECT_EQ(GetKeyState(VK_CAPITAL) & 1, 1);
    SendInput(2, tap, sizeof(INPUT));
    EXPECT_EQ(GetKeyState(VK_CAPITAL) & 1, 0);
}

TEST(Input, TheFaultPlanRefusesInjection)
{
    ScopedMachine machine;
    machine.setFault("SendInput", {{"result", 0}, {"times", 1}});
    INPUT keys[2] = {keyInput('A', 0), keyInput('A', KEYEVENTF_KEYUP)};
    // Cleared first, so that the error read below must come from the refused call. The fault names
    // no error of its own.
    SetLastError(0);
    EXPECT_EQ(SendInput(2, keys, sizeof(INPUT)), 0u);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_TRUE(injected(machine).is_null());
    // The fault was good for one call, so the same two events now go in.
    EXPECT_EQ(SendInput(2, keys, sizeof(INPUT)), 2u);

    SetLastError(0);
    // A wrong structure size is refused before anything is logged, so the log keeps the two events
    // from the call before.
    EXPECT_EQ(SendInput(2, keys, sizeof(INPUT) - 8), 0u);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(injected(machine).size(), 2u);
}

TEST(Keyboard, TheDefaultMachineHasTheUsLayoutAndCapsLockOff)
{
    // Without the variable the built-in machine is used; a value left in the environment would put
    // another machine in its place.
    unsetenv("WINSHIM_MACHINE");
    EXPECT_EQ(reinterpret_cast<uintptr_t>(GetKeyboardLayout(0)), 0x04090409u);
    EXPECT_EQ(GetKeyState(VK_CAPITAL), 0);
    // The low byte is the virtual key and the high byte the modifiers: 0x0132 is Shift (1) with
    // the key '2' (0x32).
    EXPECT_EQ(VkKeyScanW(u'@'), 0x0132);
}

TEST(Keyboard, TheLayoutsScanAndTypeAsTheirKeyboards)
{
    struct Case {
        const char *layout;
        uint32_t id;
        UINT vkZ, scanZ;
        SHORT at, euro, y, tilde;
    };
    // The modifier byte 6 is Ctrl and Alt together, that is AltGr: 0x0651 is AltGr with Q. The US
    // layout has no key for the euro sign, hence -1. Z sits at scan code 0x2C on the US keyboard
    // and at 0x15 on the German one, while the virtual key of 'y' stays 0x59 on both.
    const Case cases[] = {
        {"en-US", 0x04090409, 'Z', 0x2C, 0x0132, -1, 0x0059, 0x01C0},
        {"de-DE", 0x04070407, 'Z', 0x15, 0x0651, 0x0645, 0x0059, 0x06BB},
    };
    for (const Case &c : cases) {
        ScopedMachine machine(Json{{"keyboard", {{"layout", c.layout}}}}.dump());
        EXPECT_EQ(reinterpret_cast<uintptr_t>(GetKeyboardLayout(0)), c.id) << c.layout;
        EXPECT_EQ(MapVirtualKeyW(c.vkZ, MAPVK_VK_TO_VSC), c.scanZ) << c.layout;
        EXPECT_EQ(VkKeyScanW(u'@'), c.at) << c.layout;
        EXPECT_EQ(VkKeyScanW(u'\u20AC'), c.euro) << c.layout;
        EXPECT_EQ(VkKeyScanW(u'y'), c.y) << c.layout;
        EXPECT_EQ(VkKeyScanW(u'~'), c.tilde) << c.layout;
        EXPECT_EQ(VkKeyScanW(u'A'), 0x0141) << c.layout;
        EXPECT_EQ(VkKeyScanW(u'\u263A'), -1) << c.layout;
        // The right Shift has a scan code of its own, and 0x25, the left arrow, gives 0x4B without
        // an extended prefix. Neither depends on the layout.
        EXPECT_EQ(MapVirtualKeyW(VK_RSHIFT, MAPVK_VK_TO_VSC), 0x36u) << c.layout;
        EXPECT_EQ(MapVirtualKeyW(0x25, MAPVK_VK_TO_VSC), 0x4Bu) << c.layout;
    }
}
