#pragma once
// The command-line clients of the running copy's single-instance socket. They block (before any event
// loop runs) with a limit on every wait, and never retry.
#include <QString>

// What became of a quit request.
enum QuitOutcome {
    QuitStopped = 0,  // acknowledged, and the running copy closed the connection in time: it has gone
    QuitNoTray = 1,   // nothing answered the connection within 1000 ms
    QuitNoAnswer = 2, // no reply line within 2000 ms, or another reply than "QUITTING"
    QuitRefused = 3,  // acknowledged, but still connected when timeoutMs ran out
};

// Asks the running copy to quit and waits up to timeoutMs for it to be gone.
int requestQuit(int timeoutMs);
// "stopped", "no-tray", "no-answer", "refused"; "unknown" for any other value.
const char *quitOutcomeName(int outcome);
// Sends "DISPLAY <action>"; true when the running copy answered "OK" within timeoutMs.
bool sendDisplayAction(const QString &action, int timeoutMs);
