#pragma once
#include "server/platform/SysInput.h"

#include <cstdint>
#include <mutex>
#include <unordered_map>

namespace Vymora {

// The two keys of one modifier (left and right) as the one modifier Windows sees.
struct ModifierPair {
    bool held = false;     // the client holds a key of the pair down
    bool latched = false;  // sticky mode: stays down for the next key
    bool used = false;     // sticky mode: something else happened while the pair was held
    bool injected = false; // down on the Windows side
    uint16_t vk = 0;       // the key injected down: the side of the pair that came first
    uint8_t extended = 0;  // the extended-key flag it went down with
};

// SysInput on Windows, by SendInput. Keys with a fixed virtual key go out as that key, modifier
// pairs as one modifier each (sticky with -t), plain typing as Unicode characters and Ctrl, Alt and
// Win chords as virtual keys; positions map through the capture rectangle onto the whole virtual
// desktop. Each batch of events is one SendInput call; a refusal is counted process-wide and
// reported on the 1st, 10th, 100th ... failure, never retried, and the bookkeeping goes on as if
// the events had gone out.
//
// Threads: everything runs on the owning session's thread; only the capture rectangle and the
// virtual-screen cache are shared (setCaptureRect may come from elsewhere) and take the mutex.
class WinInput : public SysInput {
public:
    WinInput();
    // Releases everything this simulator holds down.
    ~WinInput() override;
    WinInput(const WinInput &) = delete;
    WinInput &operator=(const WinInput &) = delete;

    bool syncCapsLock() override;
    void key(uint32_t keysym, bool down) override;
    void unicode(uint32_t codepoint, bool down) override;
    void mouseMove(int x, int y) override;
    void mouseButton(int button, bool down, int x, int y, int clickCount) override;
    void wheel(int amount, bool vertical, bool fine) override;
    void releaseAll() override;
    void ChangeSimScale(double scale) override;
    void setCaptureRect(int left, int top, int right, int bottom) override;

private:
    ModifierPair *modifierOf(uint16_t vk);
    void capsLockKey(bool down);
    void modifierKey(ModifierPair &pair, uint16_t vk, uint8_t extended, bool down);
    void tableKey(uint16_t vk, uint8_t extended, bool down);
    void otherKeyPress(uint32_t keysym);
    void otherKeyRelease(uint32_t keysym);
    void reportNoCharacter(uint32_t keysym);
    uint16_t virtualKeyFor(uint32_t keysym, bool hasCode, uint32_t codepoint) const;
    void applyModifier(ModifierPair &pair, uint16_t vk, uint8_t extended);
    void markModifiersUsed();
    void releaseLatchedModifiers();
    bool toAbsolute(int x, int y, int &ax, int &ay);
    void refreshVirtualScreen();

    ModifierPair shift;
    ModifierPair ctrl;
    ModifierPair alt;
    ModifierPair win;
    bool capsLock = false;
    // Keys sent by virtual key outside the fixed table, with the key each went down as.
    std::unordered_map<uint32_t, uint16_t> pressedKeys;
    // Keys sent as Unicode characters, with the character each went down as.
    std::unordered_map<uint32_t, uint32_t> pressedCharacters;
    bool noCharacterReported = false;
    bool leftDown = false;
    bool middleDown = false;
    bool rightDown = false;
    double simScale = 1.0;

    std::mutex mutex;
    struct {
        int left = 0, top = 0, right = 0, bottom = 0;
    } captureRect;
    struct {
        int x = 0, y = 0, width = 0, height = 0;
        int64_t readAtNs = 0;
        bool valid = false;
    } virtualScreen;
};

} // namespace Vymora
