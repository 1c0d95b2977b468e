#pragma once
#include "winapi.h"

namespace Vymora {

// Remembers in "display-scale.txt" the Windows scale the PC's primary display had before a virtual
// display changed it, so that a run which ends without putting it back (a crash, a forced stop) is
// mended by the next start. Nothing is kept without LOCALAPPDATA.
class DisplayScaleStore {
public:
    static WString path();
    // Records the scale with the time of writing; only for a named display and a positive scale.
    static void save(const WString &name, int scale);
    static void remove();
    // Puts back a record left by an earlier run, when it is less than a day old and its display is
    // attached. True when the scale was put back; the record is then gone.
    static bool restore();
};

} // namespace Vymora
