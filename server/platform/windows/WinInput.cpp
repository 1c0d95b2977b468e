/*
 * Turns a client's keysyms, pointer positions and wheel steps into INPUT records for SendInput. A
 * keysym is tried first against a fixed table, which yields caps lock, a modifier or a plain key;
 * other keysyms become a virtual key or a Unicode character, depending on the modifiers active at
 * that moment. What went down is remembered per keysym, so the release matches it even after the
 * modifiers have changed. Pointer positions are scaled back to desktop pixels, then normalised
 * over a briefly cached virtual screen. Modifier state links the key, pointer and wheel paths.
 */
#include "server/platform/windows/WinInput.h"

#include "server/base/Log.h"
#include "server/base/ServerConfig.h"
#include "server/base/SteadyClock.h"
#include "server/platform/windows/KeysymUnicode.h"

#include <winapi.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <sstream>

namespace Vymora {

namespace {

constexpr DWORD kAbsoluteMove = MOUSEEVENTF_MOVE | MOUSEEVENTF_VIRTUALDESK | MOUSEEVENTF_ABSOLUTE;
// The virtual screen's size and place are read again after this long.
constexpr int64_t kMetricsMaxAgeNs = 249999999;

struct TableKey {
    uint16_t vk = 0;
    uint8_t extended = 0;
};

// The extended flag is part of the key's identity: 0xFF0D and 0xFF8D both give vk 0x0D, and only
// the flag tells the main Enter from the keypad's.
struct KeysymKey {
    uint32_t keysym;
    uint16_t vk;
    uint8_t extended;
};

// The keysyms 0xFF00-0xFFFF that have a key of their own on a Windows keyboard.
const KeysymKey keysymKeys[] = {
    {0xFFE1, VK_LSHIFT, 0},   {0xFFE2, VK_RSHIFT, 0},   {0xFFE3, VK_LCONTROL, 0}, {0xFFE4, VK_RCONTROL, 1},
    {0xFFE9, VK_LMENU, 0},    {0xFFEA, VK_RMENU, 1},    {0xFFE7, VK_LWIN, 1},     {0xFFEB, VK_LWIN, 1},
    {0xFFE8, VK_RWIN, 1},     {0xFFEC, VK_RWIN, 1},     {0xFFE5, VK_CAPITAL, 0},  {0xFF51, 0x25, 1},
    {0xFF52, 0x26, 1},        {0xFF53, 0x27, 1},        {0xFF54, 0x28, 1},        {0xFF50, 0x24, 1},
    {0xFF57, 0x23, 1},        {0xFF55, 0x21, 1},        {0xFF56, 0x22, 1},        {0xFF63, 0x2D, 1},
    {0xFFFF, 0x2E, 1},        {0xFF08, 0x08, 0},        {0xFF09, 0x09, 0},        {0xFF0D, 0x0D, 0},
    {0xFF1B, 0x1B, 0},        {0xFF0B, 0x0C, 0},        {0xFFBE, 0x70, 0},        {0xFFBF, 0x71, 0},
    {0xFFC0, 0x72, 0},        {0xFFC1, 0x73, 0},        {0xFFC2, 0x74, 0},        {0xFFC3, 0x75, 0},
    {0xFFC4, 0x76, 0},        {0xFFC5, 0x77, 0},        {0xFFC6, 0x78, 0},        {0xFFC7, 0x79, 0},
    {0xFFC8, 0x7A, 0},        {0xFFC9, 0x7B, 0},        {0xFFCA, 0x7C, 0},        {0xFFCB, 0x7D, 0},
    {0xFFCC, 0x7E, 0},        {0xFFCD, 0x7F, 0},        {0xFFCE, 0x80, 0},        {0xFFCF, 0x81, 0},
    {0xFFD0, 0x82, 0},        {0xFFD1, 0x83, 0},        {0xFFD2, 0x84, 0},        {0xFFD3, 0x85, 0},
    {0xFFD4, 0x86, 0},        {0xFFD5, 0x87, 0},        {0xFFB0, 0x60, 0},        {0xFFB1, 0x61, 0},
    {0xFFB2, 0x62, 0},        {0xFFB3, 0x63, 0},        {0xFFB4, 0x64, 0},        {0xFFB5, 0x65, 0},
    {0xFFB6, 0x66, 0},        {0xFFB7, 0x67, 0},        {0xFFB8, 0x68, 0},        {0xFFB9, 0x69, 0},
    {0xFFAA, 0x6A, 0},        {0xFFAB, 0x6B, 0},        {0xFFAC, 0x6C, 0},        {0xFFAD, 0x6D, 0},
    {0xFFAE, 0x6E, 0},        {0xFFAF, 0x6F, 1},        {0xFF8D, 0x0D, 1},        {0xFFBD, 0x92, 0},
    {0xFF95, 0x24, 1},        {0xFF96, 0x25, 1},        {0xFF97, 0x26, 1},        {0xFF98, 0x27, 1},
    {0xFF99, 0x28, 1},        {0xFF9A, 0x21, 1},        {0xFF9B, 0x22, 1},        {0xFF9C, 0x23, 1},
    {0xFF9E, 0x2D, 1},        {0xFF9F, 0x2E, 1},        {0xFF6A, 0x2F, 0},        {0xFF13, 0x13, 0},
    {0xFF61, 0x2C, 1},        {0xFF7F, 0x90, 1},        {0xFF67, 0x5D, 1},
};
// Only the number of entries is checked: two keysyms with the same low byte would still compile,
// and the later one would win in the index.
static_assert(sizeof keysymKeys / sizeof keysymKeys[0] == 83, "every keysym with a key of its own");

// Indexed by the low byte of a keysym 0xFF00-0xFFFF; vk 0 marks a keysym without an entry.
const std::array<TableKey, 256> &keysymKeyTable()
{
    static const std::array<TableKey, 256> table = [] {
        std::array<TableKey, 256> built{};
        for (const KeysymKey &entry : keysymKeys)
            built[entry.keysym & 0xFF] = {entry.vk, entry.extended};
        return built;
    }();
    return table;
}

bool tableKeyOf(uint32_t keysym, TableKey &key)
{
    // The index uses the low byte alone, so without this check 'a' (0x61) would hit the slot of
    // 0xFF61 and go out as vk 0x2C.
    if (keysym < 0xFF00 || keysym > 0xFFFF)
        return false;
    key = keysymKeyTable()[keysym & 0xFF];
    return key.vk != 0;
}

// Scan codes of the virtual keys below 256 for this thread's keyboard layout, built again when the
// layout changes, so that a key costs no lookup of its own.
struct ScanCodes {
    HKL layout = nullptr;
    bool built = false;
    std::array<WORD, 256> codes{};
};

WORD scanCodeOf(uint16_t vk)
{
    if (vk >= 256)
        return WORD(MapVirtualKeyW(vk, MAPVK_VK_TO_VSC));
    // Per thread because GetKeyboardLayout(0) reports the calling thread's layout; this also
    // spares a lock.
    thread_local ScanCodes cache;
    const HKL layout = GetKeyboardLayout(0);
    if (!cache.built || cache.layout != layout) {
        for (UINT code = 0; code < 256; ++code)
            cache.codes[code] = WORD(MapVirtualKeyW(code, MAPVK_VK_TO_VSC));
        cache.layout = layout;
        cache.built = true;
    }
    return cache.codes[vk];
}

INPUT makeKeyInput(uint16_t vk, uint8_t extended, bool down)
{
    INPUT input{};
    input.type = INPUT_KEYBOARD;
    input.ki.wVk = vk;
    input.ki.wScan = scanCodeOf(vk);
    input.ki.dwFlags = (extended ? KEYEVENTF_EXTENDEDKEY : 0) | (down ? 0 : KEYEVENTF_KEYUP);
    return input;
}

INPUT makeUnicodeInput(uint16_t unit, bool down)
{
    INPUT input{};
    input.type = INPUT_KEYBOARD;
    input.ki.wScan = unit;
    input.ki.dwFlags = KEYEVENTF_UNICODE | (down ? 0 : KEYEVENTF_KEYUP);
    return input;
}

INPUT makeMouseInput(int ax, int ay, DWORD flags, int32_t data = 0)
{
    INPUT input{};
    input.type = INPUT_MOUSE;
    input.mi.dx = ax;
    input.mi.dy = ay;
    input.mi.mouseData = DWORD(data);
    input.mi.dwFlags = flags;
    return input;
}

// Failed SendInput calls of the whole process, whichever session made them.
std::atomic<uint64_t> sendFailures{0};

// Strips trailing zeros: 100 goes to 10, then 1, and passes; 20 stops at 2 and fails, as does 0.
bool isPowerOfTen(uint64_t k)
{
    while (k >= 10 && k % 10 == 0)
        k /= 10;
    return k == 1;
}

// One batch in one call: Windows keeps the events of one call together.
void sendInputs(UINT count, INPUT *inputs, const char *what)
{
    if (count == 0)
        return;
    const UINT injected = SendInput(count, inputs, sizeof(INPUT));
    if (injected >= count)
        return;
    const DWORD error = GetLastError();
    // The atomic increment gives each failure its own number, so two sessions failing together
    // cannot report the same one.
    const uint64_t k = ++sendFailures;
    if (!isPowerOfTen(k))
        return;
    logErr("SendInput(%s) injected %u of %u events, error 0x%x (failure #%llu; a higher-integrity foreground "
           "window blocks injection unless the server runs elevated)",
           what, injected, count, unsigned(error), static_cast<unsigned long long>(k));
}

void sendKey(uint16_t vk, uint8_t extended, bool down)
{
    INPUT input = makeKeyInput(vk, extended, down);
    sendInputs(1, &input, "key");
}

bool active(const ModifierPair &pair)
{
    return pair.held || pair.latched;
}

bool sticky()
{
    return serverConfig().stickyKeys;
}

// The virtual key VkKeyScanW gives for a character typed plain or with Shift; 0 for characters
// that need more (AltGr), which go out as Unicode instead.
uint16_t scannedKey(bool hasCode, uint32_t codepoint)
{
    if (!hasCode || codepoint >= 0x10000)
        return 0;
    const SHORT scanned = VkKeyScanW(WCHAR(codepoint));
    // The high byte holds the modifiers needed: 1 Shift, 2 Ctrl, 4 Alt. On a US layout 'A' gives
    // 0x0141, so state 1 and vk 0x41; an AltGr character gives 6 and is refused.
    const unsigned shiftState = (uint16_t(scanned) >> 8) & 0xFF;
    if (scanned == -1 || shiftState > 1)
        return 0;
    return uint16_t(scanned) & 0xFF;
}

} // namespace

WinInput::WinInput()
{
    captureRect.right = GetSystemMetrics(SM_CXSCREEN);
    captureRect.bottom = GetSystemMetrics(SM_CYSCREEN);
}

WinInput::~WinInput()
{
    releaseAll();
}

bool WinInput::syncCapsLock()
{
    capsLock = (GetKeyState(VK_CAPITAL) & 1) != 0;
    return true;
}

ModifierPair *WinInput::modifierOf(uint16_t vk)
{
    switch (vk) {
    case VK_LSHIFT:
    case VK_RSHIFT:
        return &shift;
    case VK_LCONTROL:
    case VK_RCONTROL:
        return &ctrl;
    case VK_LMENU:
    case VK_RMENU:
        return &alt;
    case VK_LWIN:
    case VK_RWIN:
        return &win;
    default:
        return nullptr;
    }
}

void WinInput::key(uint32_t keysym, bool down)
{
    TableKey table;
    if (!tableKeyOf(keysym, table)) {
        if (down)
            otherKeyPress(keysym);
        else
            otherKeyRelease(keysym);
        return;
    }
    if (table.vk == VK_CAPITAL) {
        capsLockKey(down);
        return;
    }
    if (ModifierPair *pair = modifierOf(table.vk)) {
        modifierKey(*pair, table.vk, table.extended, down);
        return;
    }
    tableKey(table.vk, table.extended, down);
}

// Caps lock toggles on Windows' side at each press: the client's release has nothing to add.
void WinInput::capsLockKey(bool down)
{
    if (!down)
        return;
    capsLock = !capsLock;
    INPUT inputs[2] = {makeKeyInput(VK_CAPITAL, 0, true), makeKeyInput(VK_CAPITAL, 0, false)};
    sendInputs(2, inputs, "capslock");
}

// Updates the pair's flags, then lets applyModifier send the difference. In sticky mode a tap sets
// held and latched on press and clears only held on release, so the modifier stays down until the
// next key's press unlatches it. If other input comes while the modifier is held, used is set and
// letting go ends the latch.
void WinInput::modifierKey(ModifierPair &pair, uint16_t vk, uint8_t extended, bool down)
{
    if (down && sticky() && pair.latched) {
        // A second tap takes the latch back.
        pair.latched = false;
        // Clearing held too makes the pair inactive, so the modifier is released on this press;
        // the client's own release afterwards changes nothing.
        pair.held = false;
    } else if (down) {
        pair.used = false;
        pair.held = true;
        if (sticky())
            pair.latched = true;
    } else {
        const bool usedWhileLatched = pair.used && pair.latched;
        pair.held = false;
        pair.used = false;
        if (sticky() && usedWhileLatched)
            pair.latched = false;
    }
    applyModifier(pair, vk, extended);
}

// A latched modifier is let go only after the key's press has been sent, so the program sees the
// two together.
void WinInput::tableKey(uint16_t vk, uint8_t extended, bool down)
{
    if (down)
        markModifiersUsed();
    sendKey(vk, extended, down);
    if (down)
        releaseLatchedModifiers();
}

// Goes by what was sent, not by the modifiers now active. If Ctrl is let go before 'c', a fresh
// choice would be Unicode, but the map still gives 0x43. A keysym in neither map is ignored.
void WinInput::otherKeyRelease(uint32_t keysym)
{
    const auto pressed = pressedKeys.find(keysym);
    if (pressed != pressedKeys.end()) {
        sendKey(pressed->second, 0, false);
        pressedKeys.erase(pressed);
        return;
    }
    const auto typed = pressedCharacters.find(keysym);
    if (typed != pressedCharacters.end()) {
        unicode(typed->second, false);
        pressedCharacters.erase(typed);
    }
}

void WinInput::otherKeyPress(uint32_t keysym)
{
    uint32_t codepoint = 0;
    const bool hasCode = keysymToUnicode(keysym, codepoint);
    const uint16_t vk = virtualKeyFor(keysym, hasCode, codepoint);
    const auto pressed = pressedKeys.find(keysym);
    // A repeated press may choose differently: 'a' held with Ctrl went down as 0x41, and once Ctrl
    // is up vk is 0, so the old key is released before the character goes out. With an unchanged
    // vk the press is sent again as a repeat.
    if (pressed != pressedKeys.end() && pressed->second != vk) {
        sendKey(pressed->second, 0, false);
        pressedKeys.erase(pressed);
    }
    if (vk != 0) {
        markModifiersUsed();
        pressedKeys[keysym] = vk;
        sendKey(vk, 0, true);
    } else if (hasCode) {
        markModifiersUsed();
        pressedCharacters[keysym] = codepoint;
        unicode(codepoint, true);
    } else {
        // Nothing is sent on this path, so the early return leaves latched modifiers waiting for
        // the next key.
        reportNoCharacter(keysym);
        return;
    }
    releaseLatchedModifiers();
}

// Once per session: a client whose layout sends such keysyms sends many of them.
void WinInput::reportNoCharacter(uint32_t keysym)
{
    if (noCharacterReported)
        return;
    noCharacterReported = true;
    logErr("keysym 0x%x has no key and no character here: not typed (further ones are dropped silently)",
           unsigned(keysym));
}

// Shortcuts need the key itself (Ctrl+C must reach the program as C), while plain typing goes out as
// characters so that the PC's keyboard layout cannot change what the client typed.
uint16_t WinInput::virtualKeyFor(uint32_t keysym, bool hasCode, uint32_t codepoint) const
{
    if (active(ctrl) || active(alt) || active(win)) {
        // Letters and digits skip the layout lookup because their virtual keys equal the uppercase
        // ASCII codes: 'c' is 0x63, and minus 32 gives 0x43.
        if (keysym >= 'a' && keysym <= 'z')
            return uint16_t(keysym - 32);
        if ((keysym >= 'A' && keysym <= 'Z') || (keysym >= '0' && keysym <= '9'))
            return uint16_t(keysym);
        if (keysym == ' ')
            return VK_SPACE;
        return scannedKey(hasCode, codepoint);
    }
    // Shift alone also asks for a key: on a US layout '!' scans as 0x0131 and goes out as vk 0x31,
    // completed by the injected Shift.
    if (active(shift))
        return scannedKey(hasCode, codepoint);
    return 0;
}

void WinInput::unicode(uint32_t codepoint, bool down)
{
    if (codepoint < 0x10000) {
        INPUT input = makeUnicodeInput(uint16_t(codepoint), down);
        sendInputs(1, &input, "unicode");
        return;
    }
    // Builds a surrogate pair: 0x1F600 leaves 0xF600, whose upper bits 0x3D give 0xD83D, and the
    // low ten bits 0x200 give 0xDE00. One call carries both halves so that no other input falls
    // between them.
    const uint32_t above = codepoint - 0x10000;
    INPUT inputs[2] = {makeUnicodeInput(uint16_t(0xD800 + (above >> 10)), down),
                       makeUnicodeInput(uint16_t(0xDC00 | (codepoint & 0x3FF)), down)};
    sendInputs(2, inputs, "unicode");
}

// Sends an event only when the pair's active state and injected differ, so a repeated press or the
// pair's second key sends nothing.
void WinInput::applyModifier(ModifierPair &pair, uint16_t vk, uint8_t extended)
{
    if (active(pair) && !pair.injected) {
        sendKey(vk, extended, true);
        pair.vk = vk;
        pair.extended = extended;
        pair.injected = true;
    } else if (!active(pair) && pair.injected) {
        // Uses the stored key, not the argument: if left Shift went down first and this call names
        // the right one, Windows holds the left.
        sendKey(pair.vk, pair.extended, false);
        pair.injected = false;
    }
}

void WinInput::markModifiersUsed()
{
    if (!sticky())
        return;
    for (ModifierPair *pair : {&shift, &ctrl, &alt, &win})
        if (pair->held)
            pair->used = true;
}

void WinInput::releaseLatchedModifiers()
{
    if (!sticky())
        return;
    for (ModifierPair *pair : {&shift, &ctrl, &alt, &win}) {
        // A pair still held keeps its latch here; modifierKey drops it when the client lets go,
        // because used is set by then.
        if (pair->latched && !pair->held) {
            pair->latched = false;
            applyModifier(*pair, pair->vk, pair->extended);
        }
    }
}

// The caller must hold the mutex, since setCaptureRect may clear valid from another thread.
void WinInput::refreshVirtualScreen()
{
    const int64_t now = steadyNowNs();
    if (virtualScreen.valid && now - virtualScreen.readAtNs <= kMetricsMaxAgeNs)
        return;
    virtualScreen.x = GetSystemMetrics(SM_XVIRTUALSCREEN);
    virtualScreen.y = GetSystemMetrics(SM_YVIRTUALSCREEN);
    virtualScreen.width = GetSystemMetrics(SM_CXVIRTUALSCREEN);
    virtualScreen.height = GetSystemMetrics(SM_CYVIRTUALSCREEN);
    virtualScreen.readAtNs = now;
    virtualScreen.valid = true;
}

// SendInput's absolute positions run from 0 to 65535 over the whole virtual desktop, whichever
// monitor the captured output is.
bool WinInput::toAbsolute(int x, int y, int &ax, int &ay)
{
    // Written as a negation so that NaN is refused along with zero and negative scales.
    if (!(simScale > 0))
        return false;
    int left, top, right, bottom, screenX, screenY, screenWidth, screenHeight;
    {
        std::lock_guard<std::mutex> hold(mutex);
        refreshVirtualScreen();
        left = captureRect.left;
        top = captureRect.top;
        right = captureRect.right;
        bottom = captureRect.bottom;
        screenX = virtualScreen.x;
        screenY = virtualScreen.y;
        screenWidth = virtualScreen.width;
        screenHeight = virtualScreen.height;
    }
    // An empty rectangle would give clamp a low bound above its high one, and a screen one pixel
    // wide would make the divisor extent - 1 zero.
    if (right - left < 1 || bottom - top < 1 || screenWidth < 2 || screenHeight < 2)
        return false;
    const auto normalise = [this](int position, int low, int high, int origin, int extent) {
        // The right and bottom edges are exclusive, hence high - 1. At scale 0.5 with a rectangle
        // from 1920 to 3840, position 480 becomes 1920 + 960 = 2880.
        const double onDesk = std::clamp(low + position / simScale, double(low), double(high - 1));
        // Dividing by extent - 1 puts the last pixel at 65535. On a desktop 3840 wide starting at
        // 0, 2880 gives about 49164.05, sent as 49164.
        const double scaled = (onDesk - origin) * 65535.0 / double(extent - 1);
        return int(std::clamp(scaled, 0.0, 65535.0) + 0.5);
    };
    ax = normalise(x, left, right, screenX, screenWidth);
    ay = normalise(y, top, bottom, screenY, screenHeight);
    return true;
}

void WinInput::mouseMove(int x, int y)
{
    // Marks held modifiers as used but releases no latch: a modifier latched by a tap survives
    // pointer input until the next key is typed.
    markModifiersUsed();
    int ax = 0, ay = 0;
    if (!toAbsolute(x, y, ax, ay))
        return;
    INPUT input = makeMouseInput(ax, ay, kAbsoluteMove);
    sendInputs(1, &input, "mouse move");
}

void WinInput::mouseButton(int button, bool down, int x, int y, int)
{
    if (down)
        markModifiersUsed();
    int ax = 0, ay = 0;
    if (!toAbsolute(x, y, ax, ay))
        return;
    DWORD flags = 0;
    if (button == 0) {
        leftDown = down;
        flags = down ? MOUSEEVENTF_LEFTDOWN : MOUSEEVENTF_LEFTUP;
    } else if (button == 2) {
        rightDown = down;
        flags = down ? MOUSEEVENTF_RIGHTDOWN : MOUSEEVENTF_RIGHTUP;
    } else {
        middleDown = down;
        flags = down ? MOUSEEVENTF_MIDDLEDOWN : MOUSEEVENTF_MIDDLEUP;
    }
    // Position and button share one event, so the click lands where the client pointed even if
    // something else moved the pointer.
    INPUT input = makeMouseInput(ax, ay, kAbsoluteMove | flags);
    sendInputs(1, &input, "mouse button");
}

void WinInput::wheel(int amount, bool vertical, bool fine)
{
    markModifiersUsed();
    // A client scrolling finely pans; with Shift a vertical pan goes sideways.
    if (fine && vertical && active(shift)) {
        // The sign flips because a positive vertical delta means up and a positive horizontal one
        // means right: a fine amount of 1 ends as -4, to the left.
        vertical = false;
        amount = -amount;
    }
    // Wide arithmetic: an amount from the options times the step cannot overflow the delta.
    const int64_t delta = int64_t(amount) * (fine ? 4 : 40);
    // mouseData holds 32 bits. Three coarse steps make 120, one wheel notch; 100000000 of them
    // would make 4000000000 and are cut to 2147483647.
    const int32_t clamped = int32_t(std::clamp<int64_t>(delta, INT32_MIN, INT32_MAX));
    INPUT input = makeMouseInput(0, 0, vertical ? MOUSEEVENTF_WHEEL : MOUSEEVENTF_HWHEEL, clamped);
    sendInputs(1, &input, "wheel");
}

// Releases keys and characters first, then the modifiers around them, then the buttons. The
// records are cleared along the way, so a second call sends no events.
void WinInput::releaseAll()
{
    for (const auto &pressed : pressedKeys)
        sendKey(pressed.second, 0, false);
    pressedKeys.clear();
    for (const auto &typed : pressedCharacters)
        unicode(typed.second, false);
    pressedCharacters.clear();
    for (ModifierPair *pair : {&shift, &ctrl, &alt, &win}) {
        if (pair->injected)
            sendKey(pair->vk, pair->extended, false);
        *pair = ModifierPair();
    }
    INPUT buttons[3];
    UINT count = 0;
    if (leftDown)
        buttons[count++] = makeMouseInput(0, 0, MOUSEEVENTF_LEFTUP);
    if (middleDown)
        buttons[count++] = makeMouseInput(0, 0, MOUSEEVENTF_MIDDLEUP);
    if (rightDown)
        buttons[count++] = makeMouseInput(0, 0, MOUSEEVENTF_RIGHTUP);
    sendInputs(count, buttons, "button release");
    leftDown = middleDown = rightDown = false;
    // The toggle is read afresh because the local flag flips only with this client's presses and
    // misses those made at the PC.
    syncCapsLock();
}

void WinInput::ChangeSimScale(double scale)
{
    if (scale == simScale)
        return;
    std::ostringstream line;
    line << "ChangeSimScale: " << scale * 100 << "%";
    logOut(line.str());
    simScale = scale;
}

void WinInput::setCaptureRect(int left, int top, int right, int bottom)
{
    std::lock_guard<std::mutex> hold(mutex);
    captureRect.left = left;
    captureRect.top = top;
    captureRect.right = right;
    captureRect.bottom = bottom;
    // Makes the next position read the virtual screen anew, since a new rectangle may come with a
    // changed monitor layout.
    virtualScreen.valid = false;
}

} // namespace Vymora
