/*
 * Turns a client's key, pointer and wheel events into calls on the SysInput simulator. A key is
 * either taken as a held click or remapped, then passed on when its up or down state changes. A
 * pointer event runs through apply, which maps the position to source pixels, then sends button
 * changes, the move and the wheel steps. Held-click keys join that path by replaying the last
 * pointer event with the left button added. Until setSourceSize has given a size above 0,
 * positions pass through unmapped.
 */
#include "server/platform/InputMapper.h"

#include "server/base/Log.h"
#include "server/base/ServerConfig.h"

#include <algorithm>
#include <cmath>

namespace Vymora {

namespace {

constexpr uint32_t kMenu = 0xFF67;
constexpr uint32_t kControlL = 0xFFE3;
constexpr uint32_t kControlR = 0xFFE4;
constexpr uint32_t kMetaL = 0xFFE7;
constexpr uint32_t kMetaR = 0xFFE8;
constexpr uint32_t kAltL = 0xFFE9;
constexpr uint32_t kAltR = 0xFFEA;
constexpr uint32_t kSuperL = 0xFFEB;
constexpr uint32_t kSuperR = 0xFFEC;

constexpr int64_t kDoubleClickNs = 500000000;
constexpr int kDoubleClickSlop = 4;

// Rules test the key as received and return at once, so they do not chain: in mode 2 Control_R
// becomes Control_L and does not go on to Meta_L.
uint32_t remapKey(uint32_t keysym, int mode)
{
    switch (mode) {
    case 1:
        if (keysym == kAltL) return kSuperL;
        if (keysym == kAltR) return kSuperR;
        if (keysym == kMetaL || keysym == kSuperL) return kAltL;
        if (keysym == kMetaR || keysym == kSuperR) return kAltR;
        return keysym;
    case 2:
        if (keysym == kControlL) return kMetaL;
        if (keysym == kControlR) return kControlL;
        if (keysym == kAltR) return kMetaR;
        return keysym;
    case 3:
        if (keysym == kControlL) return kMetaL;
        if (keysym == kAltR) return kControlL;
        return keysym;
    default:
        return keysym;
    }
}

bool isHeldClickKey(uint32_t keysym, int mode)
{
    return keysym == kMenu || (mode == 3 && keysym == kControlR);
}

} // namespace

InputMapper::InputMapper(std::unique_ptr<SysInput> simulator, SteadyClockNs clock)
    : input(std::move(simulator)), clock(clock)
{
}

InputMapper::~InputMapper() = default;

void InputMapper::key(uint32_t keysym, bool down)
{
    const int mode = serverConfig().keyswapMode;
    if (isHeldClickKey(keysym, mode)) {
        holdClick(keysym, down);
        return;
    }
    // The set holds remapped keysyms, so in mode 1 Meta_L and Super_L share the entry of Alt_L.
    keysym = remapKey(keysym, mode);
    // Only keys that are down are remembered, so stray releases cost nothing.
    const bool changed = down ? pressed.insert(keysym).second : pressed.erase(keysym) != 0;
    if (!changed)
        return;
    if (input)
        input->key(keysym, down);
}

// A held-click key holds the left button instead of reaching the PC as a key. Clients repeat a held
// key as presses without releases, so each key counts once: one release always lets go of it.
void InputMapper::holdClick(uint32_t keysym, bool down)
{
    heldKeys[keysym] = down;
    apply(lastRawX, lastRawY, lastMask, false);
}

void InputMapper::pointer(uint16_t x, uint16_t y, uint8_t mask)
{
    // Where the PC's pointer is when a session begins is unknown: the client's first event always
    // moves it, to (0, 0) as well.
    apply(x, y, mask, !clientPointed);
    clientPointed = true;
}

void InputMapper::apply(uint16_t x, uint16_t y, uint8_t mask, bool alwaysMove)
{
    if (!input)
        return;
    const ServerConfig &config = serverConfig();
    lastRawX = x;
    lastRawY = y;
    int mx = x;
    int my = y;
    mapToSource(mx, my);

    // With two held-click keys down, the left button stays down until both are released.
    const bool holding = std::any_of(heldKeys.begin(), heldKeys.end(), [](const auto &k) { return k.second; });
    const uint8_t newMask = holding ? uint8_t(mask | 1) : mask;
    button(0, 1, newMask, mx, my);
    button(2, 4, newMask, mx, my);
    if (!config.ignoreMiddleMouse)
        button(1, 2, newMask, mx, my);
    const uint8_t buttonBits = config.ignoreMiddleMouse ? 5 : 7;
    // Leaves out the left bit a held key added, so releasing that key lifts the button unless the
    // client holds it too. Wheel bits are cut so that a replay does not scroll again: mask 9 is
    // kept as 1.
    lastMask = mask & buttonBits;
    // Must follow the button calls, which find changes by comparing with the previous value.
    appliedMask = newMask & buttonBits;

    if (alwaysMove || mx != lastX || my != lastY) {
        input->mouseMove(mx, my);
        lastX = mx;
        lastY = my;
    }

    const bool fine = config.fineScrolling;
    const int v = fine ? config.fineScrollVertical : config.wheelLinesVertical;
    const int h = fine ? config.fineScrollHorizontal : config.wheelLinesHorizontal;
    const int vSign = config.reverseScrollVertical ? -1 : 1;
    const int hSign = config.reverseScrollHorizontal ? -1 : 1;
    // Wheel bits are not compared with the previous mask: an event carrying one scrolls, even if
    // the last event carried it too.
    if (newMask & 8) input->wheel(v * vSign, true, fine);
    if (newMask & 16) input->wheel(-v * vSign, true, fine);
    if (newMask & 32) input->wheel(-h * hSign, false, fine);
    if (newMask & 64) input->wheel(h * hSign, false, fine);
}

void InputMapper::button(int which, uint8_t bit, uint8_t newMask, int x, int y)
{
    const bool down = (newMask & bit) != 0;
    if (((appliedMask & bit) != 0) == down)
        return;
    if (down) {
        const int64_t now = clock();
        // Time runs from the previous press, distance is in mapped pixels per axis, and a third
        // quick press counts 3.
        const bool again = std::abs(x - lastClickX) <= kDoubleClickSlop && std::abs(y - lastClickY) <= kDoubleClickSlop &&
                           which == lastClickButton && now - lastClickTime < kDoubleClickNs;
        clickCount = again ? clickCount + 1 : 1;
        lastClickTime = now;
        lastClickX = x;
        lastClickY = y;
        lastClickButton = which;
    }
    // A release passes the count of the latest press.
    input->mouseButton(which, down, x, y, clickCount);
}

void InputMapper::mapToSource(int &x, int &y) const
{
    const ResizeTarget target = serverConfig().resize.load();
    const int tw = target.width;
    const int th = target.height;
    const int sw = sourceWidth;
    const int sh = sourceHeight;
    if (tw <= 0 || th <= 0 || sw <= 0 || sh <= 0)
        return;
    double fx = x;
    double fy = y;
    if (tw == 2 * sw && th == 2 * sh) {
        fx /= 2;
        fy /= 2;
    } else if (tw != sw || th != sh) {
        // A source at most 32 pixels larger per axis, and smaller on neither, counts as cropped,
        // not scaled.
        const bool letterbox = sw < tw || sh < th || sw - tw > 32 || sh - th > 32;
        if (letterbox) {
            // Source 1920x1080 in a 1000x1000 frame: s is 0.5208, the bars above and below are
            // 218.75 high, and client (500, 500) maps to (960, 540).
            const double s = std::min(double(th) / sh, double(tw) / sw);
            if (s > 0) {
                fy = (fy - (th - sh * s) / 2) / s;
                fx = (fx - (tw - sw * s) / 2) / s;
            }
        } else {
            // Adds half the cropped margin: source width 1366 shown as 1360 shifts x by 3.
            fx += std::max(0, (sw - tw) / 2);
            fy += std::max(0, (sh - th) / 2);
        }
    }
    // Points on the bars land on the nearest source edge.
    x = int(std::round(std::clamp(fx, 0.0, double(sw - 1))));
    y = int(std::round(std::clamp(fy, 0.0, double(sh - 1))));
}

void InputMapper::setSimScale(double scale)
{
    if (!input) {
        logErr("cannot find input simulator");
        return;
    }
    input->ChangeSimScale(scale);
}

void InputMapper::setSourceSize(int width, int height)
{
    sourceWidth = width;
    sourceHeight = height;
}

void InputMapper::setCaptureRect(int left, int top, int right, int bottom)
{
    if (input)
        input->setCaptureRect(left, top, right, bottom);
}

} // namespace Vymora
