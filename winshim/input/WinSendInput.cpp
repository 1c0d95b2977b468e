/*
 * Plays a batch of INPUT records against the simulated machine. SendInput checks its arguments,
 * lets the fault plan cut the count, then walks the remaining events in order, logging each and
 * gathering its result in a local Effects. The machine is written only after the last event, so a
 * call makes at most one pointer update and one caps lock toggle, however many events it holds.
 */
#include "winshim/input/WinSendInput.h"

#include "winshim/display/SimDesktop.h"
#include "winshim/display/WinDisplay.h"
#include "winshim/input/SimKeyboard.h"
#include "winshim/input/WinKeyboard.h"
#include "winshim/machine/Machine.h"

#include <algorithm>
#include <atomic>
#include <cmath>

namespace {

using winshim::Json;

// Raised before use, so the first call is number 1. Calls turned down for their arguments take no
// number; calls a fault cuts to nothing do.
std::atomic<int64_t> callNumber{0};

// The area an absolute position spans: the virtual desktop, or the primary monitor.
struct Span {
    int x, y, width, height;
};

Span spanOf(DWORD flags)
{
    if (flags & MOUSEEVENTF_VIRTUALDESK)
        return {GetSystemMetrics(SM_XVIRTUALSCREEN), GetSystemMetrics(SM_YVIRTUALSCREEN),
                GetSystemMetrics(SM_CXVIRTUALSCREEN), GetSystemMetrics(SM_CYVIRTUALSCREEN)};
    return {0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
}

// 0..65535 spans the first to the last pixel; the nearest pixel is taken.
int pixelOf(LONG normalised, int origin, int extent)
{
    // With 1920 pixels, 65535 lands on 1919 and 32768 on 959.51, rounded to 960. An extent of 0
    // gives a step of 0, so every position falls on the origin.
    const double step = double(std::max(extent - 1, 0)) / 65535.0;
    return origin + int(std::lround(double(std::clamp<LONG>(normalised, 0, 65535)) * step));
}

// What one call changes on the machine: where the pointer ends up and how often caps lock flipped.
struct Effects {
    winshim::SimPointer pointer;
    bool moved = false;
    int capsPresses = 0;
};

void moveBy(const MOUSEINPUT &mouse, Effects &effects)
{
    if (!(mouse.dwFlags & MOUSEEVENTF_MOVE))
        return;
    effects.moved = true;
    if (!(mouse.dwFlags & MOUSEEVENTF_ABSOLUTE)) {
        effects.pointer.x += mouse.dx;
        effects.pointer.y += mouse.dy;
        return;
    }
    const Span span = spanOf(mouse.dwFlags);
    effects.pointer.x = pixelOf(mouse.dx, span.x, span.width);
    effects.pointer.y = pixelOf(mouse.dy, span.y, span.height);
}

Json mouseRecord(int64_t call, const MOUSEINPUT &mouse, const winshim::SimPointer &pointer)
{
    return Json{{"call", call},           {"type", "mouse"},     {"dx", mouse.dx},
                {"dy", mouse.dy},         {"data", int32_t(mouse.mouseData)},
                {"flags", mouse.dwFlags}, {"x", pointer.x},      {"y", pointer.y}};
}

Json keyRecord(int64_t call, const KEYBDINPUT &key)
{
    return Json{{"call", call}, {"type", "key"}, {"vk", key.wVk}, {"scan", key.wScan}, {"flags", key.dwFlags}};
}

// Only the key going down counts, so a press and its release flip the lock once. With the Unicode
// or scan code flag, wVk does not name the key.
bool pressesCapsLock(const KEYBDINPUT &key)
{
    return key.wVk == VK_CAPITAL && !(key.dwFlags & (KEYEVENTF_KEYUP | KEYEVENTF_UNICODE | KEYEVENTF_SCANCODE));
}

void inject(int64_t call, const INPUT &input, Effects &effects)
{
    if (input.type == INPUT_MOUSE) {
        moveBy(input.mi, effects);
        // Logged after moveBy, so the record holds the pointer this event led to, not the one the
        // batch ends with.
        winshim::observe("input", mouseRecord(call, input.mi, effects.pointer));
    } else if (input.type == INPUT_KEYBOARD) {
        effects.capsPresses += pressesCapsLock(input.ki) ? 1 : 0;
        winshim::observe("input", keyRecord(call, input.ki));
    }
}

void apply(const Effects &effects)
{
    if (effects.moved) {
        winshim::updateMachine([&](Json &machine) {
            Json &pointer = machine["pointer"];
            // Only x and y are replaced in an existing pointer; a new one also needs the
            // visibility read at the start of the call.
            if (!pointer.is_object())
                pointer = Json{{"visible", effects.pointer.visible}};
            pointer["x"] = effects.pointer.x;
            pointer["y"] = effects.pointer.y;
        });
    }
    // Two flips cancel out: three presses toggle once, two leave the machine alone.
    if (effects.capsPresses % 2 != 0)
        winshim::toggleSimCapsLock();
}

// How many of count events the fault plan lets through, with its error set; count without a fault.
UINT allowed(UINT count)
{
    Json fault;
    // An entry that only delays or raises a signal has done so by now and returns false, so the
    // whole batch goes in.
    if (!winshim::takeFault("SendInput", fault))
        return count;
    SetLastError(DWORD(winshim::intOf(winshim::member(fault, "lastError"), ERROR_ACCESS_DENIED)));
    return UINT(std::clamp<int64_t>(winshim::intOf(winshim::member(fault, "result")), 0, count));
}

} // namespace

UINT WINAPI SendInput(UINT count, LPINPUT inputs, int size)
{
    // Checked ahead of the fault plan, so a bad call uses up none of a counted fault.
    if (count == 0 || !inputs || size != int(sizeof(INPUT))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const UINT injected = allowed(count);
    const int64_t call = ++callNumber;
    Effects effects;
    effects.pointer = winshim::simPointer();
    for (UINT i = 0; i < injected; ++i)
        inject(call, inputs[i], effects);
    apply(effects);
    return injected;
}
