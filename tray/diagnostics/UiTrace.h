#pragma once
// The UI trace: application and window events and user actions in the tray log (category "ui").
#include <QString>

class QWindow;

// Once per run.
void traceApplication();
// Once per window; a second call for the same window does nothing.
void watchWindow(QWindow *window, const QString &name);
void traceAction(const QString &who, const QString &what, const QString &detail);
// After the event loop: the "ui summary" section with the counts.
void uiSummary();
