#pragma once
#include <cstdint>

namespace Vymora {

// The platform's input simulator: replays one client's keyboard and pointer on this PC. Keys are
// X keysyms, positions are pixels of the captured source frame. Owned by the session's InputMapper
// and called only on the session thread.
class SysInput {
public:
    virtual ~SysInput() = default;
    virtual bool syncCapsLock() = 0;
    virtual void key(uint32_t keysym, bool down) = 0;
    virtual void unicode(uint32_t codepoint, bool down) = 0;
    virtual void mouseMove(int x, int y) = 0;
    // Button 0 is the left button, 2 the right one, any other the middle one.
    virtual void mouseButton(int button, bool down, int x, int y, int clickCount) = 0;
    virtual void wheel(int amount, bool vertical, bool fine) = 0;
    virtual void releaseAll() = 0;
    virtual void ChangeSimScale(double scale) = 0;
    virtual void setCaptureRect(int left, int top, int right, int bottom) = 0;
};

} // namespace Vymora
