#pragma once
// Every way the server stops ends in requestShutdown on the main thread: signal handlers only set a
// flag that a 100 ms poll takes, console events queue the call, and the tray calls it directly. Each
// also raises the program's stop (ProcessStop.h) at once, which the threads that must begin no new
// work read themselves.
#include "winapi.h"

class QTimer;

namespace Vymora {

class Beacon;
class Server;

// The server from its construction until the event loop returns; null otherwise.
void setActiveServer(Server *server);
// The beacon once it has been started (at start-up or by the tray's "SETUP_NETWORK"); null before.
void setActiveBeacon(Beacon *beacon);
Beacon *activeBeacon();

// Stops the server and ends the process with 0, under a 20 s watchdog; a further request while
// stopping ends it with 1 at once. Never returns.
[[noreturn]] void requestShutdown();

// Asks for a shutdown from any thread, a signal handler's included: raises the program's stop, and the
// 100 ms poll on the main thread acts on it.
void raiseStopFlag();

BOOL WINAPI consoleCtrlHandler(DWORD ctrlType);
void onSignal(int signo);
void shutdownWatchdog();

// SIGTERM, and SIGINT unless the tray runs the server (then ignored), go to onSignal; console
// events go to consoleCtrlHandler.
void installStopHandlers(bool underTray);
// The 100 ms poll of the stop flag, started; owned by the caller. Also starts the watcher that arms
// the shutdown watchdog as soon as the flag is raised, whatever the main thread is doing.
QTimer *startStopFlagPoll();

} // namespace Vymora
