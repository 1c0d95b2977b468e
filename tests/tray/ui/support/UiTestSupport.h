#pragma once
// Shared set-up of the tray user-interface tests: one GUI application and one tray log per test
// program, the log kept in a file the tests read back.
#include "tests/support/EventWait.h"

#include <QStringList>

#include <functional>

// The registry key of the Windows theme: whether apps and the taskbar are light or dark.
inline constexpr char themePath[] = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";

// Creates the offscreen application and starts the tray log on first use.
void startUiTestProcess();
// The log's records so far.
QStringList logRecords();
// How many records end with text.
int recordsEndingWith(const QString &text);
// Runs the event loop for milliseconds.
void spin(int milliseconds);
