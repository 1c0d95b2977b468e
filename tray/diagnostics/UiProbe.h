#pragma once
// The UI probe: a scripted opening and grabbing of the tray's windows that drives the tray only
// through the hooks the start-up hands it. Each step acts, waits until its window is on screen and at
// rest, is captured, and starts the next; a window that does not come to rest within the step's limit
// is not captured, and the run fails. At the end the UI summary is written and the tray quits. GUI
// thread only.
#include <QRect>
#include <QString>
#include <QStringList>

#include <functional>

class QWindow;

namespace UiProbe {

// The longest wait a step may be given, in seconds; a larger request is cut to it.
constexpr int MaxSeconds = 3600;
// The wait of "--probe" and of a "--probe=" value that is not a positive number.
constexpr int DefaultSeconds = 8;

struct Plan {
    int seconds = 0;  // each step's wait limit; 0: no probe
    QString shotsDir; // empty: no shot files
};

// What the probe and the stage may do to the tray, in the order the start-up fills them. A callable
// may be empty: its action then does nothing.
struct Hooks {
    std::function<void()> openPopup;
    std::function<void()> closePopup;
    std::function<QWindow *()> popupWindow; // null while there is no popup window
    std::function<bool()> popupVisible;
    // Keeps the callback; the tray may call it whenever pending waits should check again (the flag is
    // ignored).
    std::function<void(std::function<void(bool)>)> watch;
    // True: the popup counts as shown once its scene graph is up and the shell shows it at full
    // height; false: once it has swapped a frame.
    bool popupByGeometry = false;
    std::function<void(bool)> showAdvanced;
    std::function<void()> quit;
};

// Where the shell shows a window; a null rectangle leaves the window's own geometry in charge.
using RectSource = std::function<QRect(QWindow *window)>;

QString usage();
// Replaces the process-wide rect source.
void setRectSource(RectSource source);
RectSource rectSource();
// Returns at once unless the plan asks for the probe; otherwise starts the first step before it
// returns. The plan and hooks are copied.
void run(const Plan &plan, const Hooks &hooks);
// True once a scripted run has ended whose audit found items spilling out of their window, or one of
// whose steps never came about within its limit (its window never came to rest, or never showed or
// went away): the run's pictures show a broken window or are missing, and the process is to end in
// failure. A new run starts with it false.
bool failed();

} // namespace UiProbe

// "--probe" (8 s), "--probe=SECONDS" (a value that is not above 0 gives 8 s, one above MaxSeconds is
// cut to it) and "--probe-shots=DIR"; a later argument overrides an earlier one. With the probe on, the
// shots folder is created.
UiProbe::Plan parseProbeOptions(const QStringList &arguments);
