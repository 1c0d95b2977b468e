#pragma once
// The keyboard layout and the lock keys, from the machine's member "keyboard": {"layout": "en-US" or
// "de-DE", "capsLock": bool}. Any other layout reads as en-US. The German layout types "@", "€" and
// the braces with AltGr (shift state 6: Ctrl and Alt) and swaps the Y and Z keys.
#include "winshim/base/WinBase.h"

using SHORT = short;

struct HKL__;
using HKL = HKL__ *;

constexpr int VK_CAPITAL = 0x14;
constexpr int VK_SPACE = 0x20;
constexpr int VK_LWIN = 0x5B;
constexpr int VK_RWIN = 0x5C;
constexpr int VK_LSHIFT = 0xA0;
constexpr int VK_RSHIFT = 0xA1;
constexpr int VK_LCONTROL = 0xA2;
constexpr int VK_RCONTROL = 0xA3;
constexpr int VK_LMENU = 0xA4;
constexpr int VK_RMENU = 0xA5;

constexpr UINT MAPVK_VK_TO_VSC = 0;

// The layout of the calling thread (threadId 0), which is the machine's layout.
HKL WINAPI GetKeyboardLayout(DWORD threadId);
// The scan code of a virtual key in the machine's layout; 0 for keys it lacks and other map types.
UINT WINAPI MapVirtualKeyW(UINT code, UINT mapType);
// Virtual key in the low byte, shift state in the high byte (1 Shift, 2 Ctrl, 4 Alt); -1 when no
// key of the layout types the character.
SHORT WINAPI VkKeyScanW(WCHAR character);
// Bit 0 is the toggle of VK_CAPITAL (the machine's caps lock); nothing is known of other keys.
SHORT WINAPI GetKeyState(int virtualKey);
