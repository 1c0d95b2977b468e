// The setup flow against the fake server: what the wiring sends when the server's answers arrive.
#include "tests/support/Emulation.h"
#include "tests/support/EventWait.h"
#include "tray/app/support/FakeServerProgram.h"
#include "tray/app/support/NormalRun.h"

#include <gtest/gtest.h>

#include <QTimer>

namespace {

struct ServerRun : MachineRun {
    FakeServerProgram server;

    ServerRun() : MachineRun("tray_setup_server")
    {
        engineHost.setArgumentProvider([this](const QString &ipcName) { return tray.serverArguments(ipcName); });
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
        ASSERT_TRUE(waitFor([&] { return run.setupLines().size() >= 2; })) << phase;
        runEventsFor(200);
        EXPECT_EQ(run.setupLines(), (QStringList{QStringLiteral("SETUP_NETWORK"), QStringLiteral("SETUP_DIRECT")}));
        EXPECT_EQ(run.tray.setupPhase(), phase);
    }
}

} // namespace
