#include "winshim/input/WinKeyboard.h"

#include "winshim/input/SimKeyboard.h"

HKL WINAPI GetKeyboardLayout(DWORD)
{
    return reinterpret_cast<HKL>(uintptr_t(winshim::simLayout().id));
}

UINT WINAPI MapVirtualKeyW(UINT code, UINT mapType)
{
    if (mapType != MAPVK_VK_TO_VSC)
        return 0;
    return winshim::scanOfVirtualKey(winshim::simLayout(), code);
}

// The plain character first, then Shift, then AltGr, key by key in layout order, as Windows finds
// the first key that types it.
SHORT WINAPI VkKeyScanW(WCHAR character)
{
    const winshim::SimLayout &layout = winshim::simLayout();
    for (int state : {0, 1, 6}) {
        for (size_t i = 0; i < layout.count; ++i) {
            const winshim::SimKey &key = layout.keys[i];
            const char16_t typed = state == 0 ? key.plain : state == 1 ? key.shifted : key.altGr;
            if (typed != 0 && typed == character)
                return SHORT(state << 8 | key.vk);
        }
    }
    return -1;
}

SHORT WINAPI GetKeyState(int virtualKey)
{
    return virtualKey == VK_CAPITAL && winshim::simCapsLock() ? 1 : 0;
}
