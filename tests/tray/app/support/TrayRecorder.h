#pragma once
// What a Tray asks of the server, written down as the start-up's wiring would send it: one text per
// request ("DISPLAY ...", "CAPTURE_RESIZE w h", "BACKLIGHT v", "WARMTH v", "RESTART", "START",
// "STOP", "SETUP_CAP", "SETUP_RETRY_CAP", "SETUP_NETWORK", "SETUP_DIRECT"), and the origin word of
// every display request.
#include <QString>
#include <QStringList>

class Tray;

struct TrayRecorder {
    explicit TrayRecorder(Tray &tray);

    // The lines recorded since the last call, which forgets them.
    QStringList take();

    QStringList lines;
    QStringList origins;
    QList<qulonglong> ids;
    QStringList traces;
};

// A private settings folder and the application's names, so a test's Settings read and write there.
// Once per test program; the first call makes the application object the timers need.
void useTemporarySettings();
