#pragma once
// Console-only lines of the tray ("[tray] ...") go to standard output, one line, flushed at once.
#include <QString>

void printConsoleLine(const QString &line);
// The same on standard error, for failures.
void printConsoleError(const QString &line);
