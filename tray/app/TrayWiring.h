#pragma once
// The connections of a normal run between the server host, the tray object, the single-instance
// guard, the debug store and the application, and the quit sequence every quit trigger runs. The
// start-up and the in-process tests build the same wiring through wireNormalRun.
#include "tray/diagnostics/UiProbe.h"

class DebugStore;
class EngineHost;
class InstanceGuard;
class QCoreApplication;
class QTimer;
class Tray;
struct LaunchOptions;
struct RunFlags;
struct Settings;

// The objects of one normal run; each lives until the wiring is no longer needed. The record itself
// may be a temporary: the connections keep the objects, never the record.
struct RunObjects {
    QCoreApplication &app; // a GUI application also reports its activation
    Tray &tray;
    EngineHost &engineHost;
    DebugStore &debugStore;
    InstanceGuard &guard;
    Settings &settings;
    LaunchOptions &launch;
    RunFlags &flags;
    QTimer &poll; // the termination-flag poll; started by the caller
};

// Quitting flag, popup closed, icon removed, then the server host's quit (forced: terminate).
void runQuitSequence(RunFlags &flags, EngineHost &engineHost, bool force);
// Every connection of a normal run, made once, in one fixed order; the quit filter is installed
// among them.
void wireNormalRun(const RunObjects &run);
// What the probe and the stage may do to the tray.
UiProbe::Hooks runHooks(const RunObjects &run);
// Where the shell shows the popup, for the probe.
void installProbeRectSource();
