#pragma once
// Shared set-up of the settling and capture tests: the tray user-interface tests' offscreen
// application and log, with Qt Quick drawn by the software scene graph.
#include "tests/tray/ui/support/UiTestSupport.h"

#include <QString>
#include <QStringList>

// Creates the application and starts the tray log on first use.
void startCaptureTestProcess();
// The records from index from on that contain text.
QStringList recordsContaining(const QString &text, int from = 0);
