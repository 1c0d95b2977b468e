#pragma once
// Waiting in a test for what the tray's event loop brings about: events are processed meanwhile.
#include <functional>

// Processes events until done() answers true; false when ms milliseconds passed first.
bool waitFor(const std::function<bool()> &done, int ms);
// Processes events for ms milliseconds.
void runEventsFor(int ms);
