#pragma once
// Shared set-up of the settling and capture tests: one offscreen GUI application drawing Qt Quick with
// the software scene graph, and one tray log per test program, kept in a file the tests read back.
#include <QStringList>

#include <functional>

// Creates the application and starts the tray log on first use.
void startCaptureTestProcess();
// The log's records so far.
QStringList captureLogRecords();
// The records from index from on that contain text.
QStringList recordsContaining(const QString &text, int from = 0);
// Runs the event loop until done() is true or milliseconds have passed; answers done().
bool spinUntil(const std::function<bool()> &done, int milliseconds = 5000);
