#pragma once
#include "server/base/SteadyClock.h"
#include "server/platform/SysInput.h"

#include <cstdint>
#include <map>
#include <memory>
#include <set>

namespace Vymora {

// The input front of one client session: applies the keyboard options, drops repeated presses and
// stray releases, maps pointer positions from the frame the client sees back to the captured source
// frame, and turns button and wheel bits into calls on the platform's input simulator.
// Used only on its session's thread.
class InputMapper {
public:
    // With the platform's own simulator; the platform folder of the build defines it.
    InputMapper();
    // With the given simulator; without one (null) keys and pointer go nowhere. Double clicks are
    // timed by clock.
    explicit InputMapper(std::unique_ptr<SysInput> simulator, SteadyClockNs clock = steadyNowNs);
    ~InputMapper();
    InputMapper(const InputMapper &) = delete;
    InputMapper &operator=(const InputMapper &) = delete;

    void key(uint32_t keysym, bool down);
    void pointer(uint16_t x, uint16_t y, uint8_t mask);
    void setSimScale(double scale);
    void setSourceSize(int width, int height);
    void setCaptureRect(int left, int top, int right, int bottom);

private:
    // Buttons, position and wheel of one event: the client's, or its last one again for a held-click key.
    void apply(uint16_t x, uint16_t y, uint8_t mask, bool alwaysMove);
    void mapToSource(int &x, int &y) const;
    void button(int button, uint8_t bit, uint8_t newMask, int x, int y);
    void holdClick(uint32_t keysym, bool down);

    std::unique_ptr<SysInput> input;
    SteadyClockNs clock = steadyNowNs;
    std::set<uint32_t> pressed;
    uint8_t appliedMask = 0;
    int lastX = 0;
    int lastY = 0;
    // The client has sent a PointerEvent in this session.
    bool clientPointed = false;
    int64_t lastClickTime = 0;
    int lastClickX = 0;
    int lastClickY = 0;
    int lastClickButton = -1;
    int clickCount = 0;
    // Held-click keys now down, each counted once however often the client repeats its press.
    std::map<uint32_t, bool> heldKeys;
    uint8_t lastMask = 0;
    uint16_t lastRawX = 0;
    uint16_t lastRawY = 0;
    int sourceWidth = 0;
    int sourceHeight = 0;
};

} // namespace Vymora
