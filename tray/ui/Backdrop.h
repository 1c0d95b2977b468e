#pragma once
// The window material a skin asks for, resolved once per request to what this desktop can draw (with
// the reason in words), applied through the compositor's window attributes, and reported. One
// process-wide record holds the latest decision; the desktop's settings are read on the first
// resolution only.
#include <QString>

#include <cstdint>

class QWindow;

namespace Backdrop {

enum Material : int32_t { vibrancy = 0, mica = 1, acrylic = 2, solid = 3 };

struct State {
    Material requested = solid;
    Material resolved = solid;
    int32_t radius = 0;
    uint32_t build = 0;
    bool composition = false;
    bool transparency = false;
    bool remote = false;
    bool highContrast = false;
    QString reason;
};

// The material for a window whose page rounds its own corners by radius (device-independent pixels).
Material resolve(int requested, int radius);
// Resolves, then sets the window's compositor attributes; the material the window got (solid when the
// compositor refused the one resolved).
Material apply(QWindow *window, int requested, bool dark, int radius);
// The record; resolves the stored request first when nothing was resolved yet.
const State &state();
// The "backdrop" section of the build report.
void report();
const char *materialName(int material);
bool isTranslucent(int material);

} // namespace Backdrop
