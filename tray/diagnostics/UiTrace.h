#pragma once
// The UI trace: application and window events and user actions in the tray log (category "ui").
// GUI thread only. The action records sit beside the log, where the windows' own code reaches them.
#include "tray/base/ActionTrace.h"

#include <QString>

#include <functional>

class QWindow;

// Once per run; a call before the application object exists connects nothing and ends the chance.
void traceApplication();
// Puts a watcher on the window. A second call for the same window keeps the first watcher and name.
void watchWindow(QWindow *window, const QString &name);
// The "ui summary" section: each live watched window's counts, then the loop verdict.
void uiSummary();
// True once any watched window was reported for a visibility loop.
bool loopDetected();

// The trace clock in milliseconds, started on first use. Every note delta and loop time reads it.
qint64 uiTraceNow();
// Replaces the trace clock (tests drive time with it); an empty function puts the own clock back.
void setUiTraceClock(std::function<qint64()> clock);
// Marks the process as having seen a visibility loop (the watchers' loop reports call it).
void noteLoopDetected();
