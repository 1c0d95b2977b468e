#pragma once
// The captures of a scripted step: one picture of the screen, and for the step's window and every
// other visible Qt Quick window what the window drew and the part of the screen where the shell shows
// it. Each image's colour statistics are logged (category "probe"), saved as a PNG file when a shots
// folder is set, and both images of each window go to the layout audit. GUI thread only; a window grab
// blocks it while the scene graph renders.
#include "tray/diagnostics/LayoutAudit.h"

#include <QImage>
#include <QList>
#include <QPair>
#include <QString>
#include <QtGlobal>

class QScreen;
class QQuickWindow;
class QWindow;

// One picture of a screen at device resolution; both members null when there was no screen.
struct ScreenGrab {
    QScreen *screen = nullptr;
    QImage image;
};

// Colour statistics of an image, counted on a copy of at most 512 x 512 pixels with each channel
// reduced to its top 5 bits.
struct ImageStats {
    int total = 0;               // pixels counted
    QList<QPair<QRgb, int>> top; // up to 4 reduced colours (alpha 0xFF) and counts, most frequent first
    double meanLuma = 0;         // Rec. 709 luma of the full channels, 0 to 255
    int standingOut = 0;         // pixels whose reduced colour stands 3:1 apart from the top colour
};

// An empty shotsDir writes no files; window may be null (then only the screen is captured).
void captureStep(const QString &shotsDir, const QString &name, QWindow *window);
// The whole of the window's screen, or of the primary screen when the window is null or has none.
ScreenGrab grabScreen(QWindow *window);
// The window's own rendering (Qt Quick windows only) and its part of picture: logged, saved, audited.
void grabWindow(const QString &shotsDir, const QString &name, QWindow *window, const ScreenGrab &picture);
// Whether the screen's part screenImage still shows an older frame of window than windowImage, its
// own picture at the same size: judged where the window's alpha decides the colour, over the whole
// window and over each box the audit measures.
bool behindOnScreen(QQuickWindow *window, const QImage &windowImage, const QImage &screenImage);
ImageStats imageStats(const QImage &image);
// One line: label, the image's own size, mean luma, the top colours and, when judged, a FLAT verdict
// when one colour covers at least 80 % of the pixels and hardly any stand apart from it: words or
// glyphs on a plain page are drawn content however much of the page they leave bare. The whole screen behind a hidden window is not
// judged: the desktop's own colour covers most of it whatever the windows on it drew.
void reportImageStats(const char *label, const QImage &image, const ImageStats &stats, bool judged = true);
// Saves image as shotsDir/<name>-<kind>.png, replacing a file there; nothing for an empty folder or a
// null image.
void writeShot(const QString &shotsDir, const QImage &image, const QString &name, const char *kind);
// The audit options of this process's arguments, parsed on first use.
const LayoutAudit::Plan &auditPlan();
