#pragma once
// The UI trace's action records: what a tray component is about to do, in the tray log (category
// "ui"). Beside the log, so that the windows' own code can trace without the window watching above it.
#include <QString>

void traceAction(const QString &who, const QString &what, const QString &detail);
