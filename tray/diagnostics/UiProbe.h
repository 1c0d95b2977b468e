#pragma once
// The UI probe: a scripted opening and grabbing of the tray's windows that drives the tray only
// through the hooks the start-up hands it.
#include <QRect>
#include <QString>
#include <QStringList>

#include <functional>

class QWindow;

namespace UiProbe {

struct Plan {
    int seconds = 0; // 0: no probe
    QString shotsDir;
};

// What the probe and the stage may do to the tray, in the order the start-up fills them.
struct Hooks {
    std::function<void()> openMenu;
    std::function<void()> closeMenu;
    std::function<QWindow *()> menuWindow;
    std::function<bool()> menuVisible;
    std::function<void(std::function<void(bool)>)> runWithCompletion;
    bool iconSuspect = false;
    std::function<void(bool)> showAdvanced;
    std::function<void()> quit;
};

// Where the shell shows a window; a null rectangle leaves the window's own geometry in charge.
using RectSource = std::function<QRect(QWindow *window)>;

QString usage();
void setRectSource(RectSource source);
RectSource rectSource();
// Returns at once unless the plan asks for the probe.
void run(const Plan &plan, const Hooks &hooks);

} // namespace UiProbe

UiProbe::Plan parseProbeOptions(const QStringList &arguments);
