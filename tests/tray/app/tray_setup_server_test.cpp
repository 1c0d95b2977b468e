// The setup flow against the fake server: what the wiring sends when the server's answers arrive.
#include "tests/support/Emulation.h"
#include "tray/app/EngineHost.h"
#include "tray/app/InstanceGuard.h"
#include "tray/app/LaunchOptions.h"
#include "tray/app/RunFlags.h"
#include "tray/app/Settings.h"
#include "tray/app/Tray.h"
#include "tray/app/TrayWiring.h"
#include "tray/app/support/EventWait.h"
#include "tray/app/support/FakeServerProgram.h"
#include "tray/diagnostics/DebugStore.h"

#include "winshim/support/ScopedMachine.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QTimer>

namespace {

struct ServerRun {
    ScopedMachine machine;
    int argc = 1;
    char name[24] = "tray_setup_server";
    char *argv[2] = {name, nullptr};
    QApplication app{(qputenv("QT_QPA_PLATFORM", "offscreen"), argc), argv};
    FakeServerProgram server;
    Settings settings;
    Tray tray{settings};
    DebugStore debugStore;
    EngineHost engineHost;
    InstanceGuard guard;
    LaunchOptions launch;
    RunFlags flags;
    QTimer poll;

    ServerRun()
    {
        tray.launchOptions = &launch;
        engineHost.setArgumentProvider([this](const QString &ipcName) { return tray.serverArguments(ipcName); });
        wireNormalRun({app, tray, engineHost, debugStore, guard, settings, launch, flags, poll});
        server.play(R"([[{"connect": true}, {"relay": true}]])");
    }

    ~ServerRun() { engineHost.shutdown(); }

    QStringList setupLines() const
    {
        QStringList lines;
        for (const QJsonObject &record : server.records("line")) {
            const QString line = record.value(QStringLiteral("line")).toString();
            if (line.startsWith(QLatin1String("SETUP_")))
                lines.append(line);
        }
        return lines;
    }
};

// After a port conflict the server waits in its network and direct steps again; the granted capture
// sends both, in the server's order.
TEST(SetupWithServer, AGrantedCaptureDuringAPortConflictSendsNetworkThenDirect)
{
    SKIP_UNDER_EMULATION("qemu-user cannot start the stand-in server: QProcess's fork fails there");
    for (int phase : {int(Tray::PhasePort), int(Tray::PhasePortBusy)}) {
        ServerRun run;
        run.tray.setSetupPhase(phase);
        run.engineHost.start();
        run.server.tell(QStringLiteral("CAP_GRANTED"));
        ASSERT_TRUE(waitFor([&] { return run.setupLines().size() >= 2; }, 20000)) << phase;
        runEventsFor(200);
        EXPECT_EQ(run.setupLines(), (QStringList{QStringLiteral("SETUP_NETWORK"), QStringLiteral("SETUP_DIRECT")}));
        EXPECT_EQ(run.tray.setupPhase(), phase);
    }
}

} // namespace
