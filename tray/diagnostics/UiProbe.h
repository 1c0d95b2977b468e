#pragma once
// The UI probe's options: a scripted opening and grabbing of the tray's windows.
#include <QString>
#include <QStringList>

namespace UiProbe {

struct Plan {
    int seconds = 0; // 0: no probe
    QString shotsDir;
};

QString usage();

} // namespace UiProbe

UiProbe::Plan parseProbeOptions(const QStringList &arguments);
