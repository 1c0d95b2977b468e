#pragma once
// Where the tray popup goes: the taskbar's edge on a screen, the gap the shell of this Windows build
// leaves around flyouts, the work area and the taskbar strip, and the popup's position in the work
// area beside the icon. The screen forms ask the shell and Qt; the rectangle forms are pure and are
// what the screen forms compute with. GUI thread only.
#include <QPoint>
#include <QRect>
#include <QSize>
#include <Qt>

class QScreen;

// "top", "left", "right" or "bottom", as the logs write the edge.
const char *taskbarEdgeName(Qt::Edge edge);

// The shell's taskbar edge, overruled by the screen's largest work-area inset when there is one.
Qt::Edge taskbarEdge(QScreen *screen);
// The largest of the insets of available within geometry decides (ties: bottom, top, left, right);
// without an inset, or with an available rectangle that is empty or outside geometry, shellEdge.
Qt::Edge taskbarEdgeFromInsets(const QRect &geometry, const QRect &available, Qt::Edge shellEdge);

// Pixels between the popup and the work area's edges on the running Windows build.
int popupGap();
int popupGapForBuild(unsigned build);

// The screen's work area; an empty rectangle for no screen.
QRect availableRect(QScreen *screen);
// available when it is not empty and lies inside geometry; otherwise a rectangle of geometry no larger
// than available (any side below 1 taking geometry's), put on the side away from the taskbar's edge.
QRect workAreaWithin(const QRect &geometry, const QRect &available, Qt::Edge edge);

// The strip between the screen's edge and the work area on the taskbar's side.
QRect taskbarRect(const QRect &screenGeometry, const QRect &workArea, Qt::Edge edge);

// The icon's rectangle when it lies on the taskbar strip (or the strip is empty), else an empty
// rectangle: an icon in the overflow area does not anchor the popup.
QRect iconOnTaskbar(const QRect &icon, const QRect &taskbarStrip);

// The popup's top-left corner: in the work area's corner by the taskbar, gap pixels inside it, moved
// so as not to pass the icon's far side (when there is an icon), then clamped into the work area; a
// popup larger than the work area is pinned to its left or top side.
QPoint popupPosition(const QRect &workArea, const QSize &size, Qt::Edge edge, int gap, const QRect &icon);
