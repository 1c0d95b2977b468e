#pragma once
// The window material: what a skin asks for, what this desktop can draw, and the one process-wide
// decision that the window attributes, the skin's fills and its text rendering all follow.
// GUI thread only.
#include <QString>

#include <cstdint>

class QWindow;

namespace Backdrop {

enum Material : int32_t { vibrancy = 0, mica = 1, acrylic = 2, solid = 3 };

struct State {
    int32_t requested = solid;
    int32_t resolved = solid;
    int32_t radius = 0;
    uint32_t build = 0;
    bool composition = false;
    bool transparency = false;
    bool remote = false;
    bool highContrast = false;
    QString reason;
};

// The material a window of a page with the given corner radius gets; records the decision. The
// desktop's settings are read once, by the first call.
Material resolve(int requested, int radius);
// Resolves and gives the window that material; answers what the window really got.
Material apply(QWindow *window, int requested, bool dark, int radius);
// The record, after resolving the stored request when nothing was resolved yet.
const State &state();
// The "backdrop" section of the build report.
void report();
// "vibrancy", "mica", "acrylic"; "solid" for anything else.
const char *materialName(int material);
bool isTranslucent(int material);

} // namespace Backdrop
