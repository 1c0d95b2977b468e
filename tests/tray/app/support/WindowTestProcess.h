#pragma once
// Shared set-up of the tests that load the tray's own windows in-process: one widget application per
// test program on the software scene graph, its settings in a folder of the test's own, and the tray
// log in a file the test reads back.
#include <QString>

// Creates the application and starts the tray log on first use; name is the program's name.
void startWindowTestProcess(const char *name);
// The whole log so far.
QString windowTestLogText();
