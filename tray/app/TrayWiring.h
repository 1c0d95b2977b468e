#pragma once
// The connections of a normal run between the server host, the tray object, the debug store and the
// application, and the quit sequence every quit trigger runs.
class DebugStore;
class EngineHost;
class InstanceGuard;
class QCoreApplication;
class Tray;
struct RunFlags;

// Quitting flag, popup closed, icon removed, then the server host's quit (forced: terminate).
void runQuitSequence(RunFlags &flags, EngineHost &engineHost, bool force);
void connectServerHost(EngineHost &engineHost, Tray &tray, DebugStore &debugStore, RunFlags &flags,
                       QCoreApplication &app);
// Installs the quit filter on the application object once; a quit event that reaches it before the
// quit sequence ran starts the sequence instead of ending the loop.
void installQuitFilter(QCoreApplication &app, RunFlags &flags, EngineHost &engineHost);
// Requests of other starts of the program: a quit from "--quit" runs the quit sequence once.
void connectInstanceGuard(InstanceGuard &guard, Tray &tray, RunFlags &flags, EngineHost &engineHost);
