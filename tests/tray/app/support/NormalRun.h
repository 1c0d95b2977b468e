#pragma once
// The objects of one normal run of the tray, wired as the start-up wires them, with an offscreen
// application of their own.
#include "tray/app/EngineHost.h"
#include "tray/app/InstanceGuard.h"
#include "tray/app/LaunchOptions.h"
#include "tray/app/RunFlags.h"
#include "tray/app/Tray.h"
#include "tray/base/Settings.h"
#include "tray/diagnostics/DebugStore.h"
#include "winshim/support/ScopedMachine.h"

#include <QApplication>
#include <QTimer>

struct NormalRun {
    // program is the application's name, as the first argument of a command line.
    explicit NormalRun(const char *program);

    // Runs the event loop until something ends it, or the ceiling has passed (exit code 7).
    int exec();

    int argc = 1;
    char name[32] = {};
    char *argv[2] = {name, nullptr};
    QApplication app;
    Settings settings;
    Tray tray{settings};
    DebugStore debugStore;
    EngineHost engineHost;
    InstanceGuard guard;
    LaunchOptions launch;
    RunFlags flags;
    QTimer poll;
};

struct OwnMachine {
    ScopedMachine machine;
};

// A normal run on a simulated machine of its own, made before any of the run's objects.
struct MachineRun : OwnMachine, NormalRun {
    explicit MachineRun(const char *program) : NormalRun(program) {}
};
