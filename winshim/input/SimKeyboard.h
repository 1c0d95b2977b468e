#pragma once
// The simulated keyboard: the two layouts the stand-in knows and the machine's lock state, as the
// keyboard and input modules read them from the machine's member "keyboard". Internal to the
// stand-in and its tests.
#include <cstddef>
#include <cstdint>

namespace winshim {

// One key of a layout: its scan code, its virtual key and the characters it types plain, with Shift
// and with AltGr (0 for none).
struct SimKey {
    uint8_t scan;
    uint8_t vk;
    char16_t plain;
    char16_t shifted;
    char16_t altGr;
};

struct SimLayout {
    uint32_t id; // the HKL value: language in both halves
    const SimKey *keys;
    size_t count;
};

// The layout the machine names now.
const SimLayout &simLayout();
// The scan code of a virtual key in layout; 0 when it has none.
unsigned scanOfVirtualKey(const SimLayout &layout, unsigned vk);

bool simCapsLock();
// Flips the machine's caps lock under the machine's lock.
void toggleSimCapsLock();

} // namespace winshim
