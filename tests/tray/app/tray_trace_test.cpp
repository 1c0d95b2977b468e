// The display trace store in a normal run wired as the start-up wires it, with the fake server behind
// the server host: the tray's own display request and the server's lines both land in the store.
#include "tests/support/Emulation.h"
#include "tests/support/EventWait.h"
#include "tray/app/support/FakeServerProgram.h"
#include "tray/app/support/NormalRun.h"

#include <gtest/gtest.h>

#include <QTimer>

namespace {

bool hasLine(const QStringList &lines, const QString &part)
{
    for (const QString &line : lines)
        if (line.contains(part))
            return true;
    return false;
}

} // namespace

TEST(TrayTrace, TheTraysRequestAndTheServersLinesAreStored)
{
    SKIP_UNDER_EMULATION("qemu-user cannot start the stand-in server: QProcess's fork fails there");
    MachineRun run("tray_trace");
    FakeServerProgram server;
    server.play(R"([[{"connect": true}, {"send": "STARTED\t127.0.0.1\t5901\tdesk\t1\tpc"},
                     {"print": "DISPLAY_TRACE:0|1|server|applied|mode=1584x1184"},
                     {"send": "DEBUG_EVENT:apply|0|1|0|5,0,1584,1184,792,592,2,0,0,0,1,0,0,idd,505"},
                     {"wait_stop": true}]])");
    run.engineHost.setArgumentProvider([](const QString &ipcName) {
        return QStringList{QStringLiteral("--ipc"), ipcName};
    });
    run.engineHost.start();
    DebugStore &store = run.debugStore;
    ASSERT_TRUE(waitFor([&] { return store.displayTraceLines().size() >= 2 && store.eventCount() == 1; }));
    EXPECT_TRUE(hasLine(store.displayTraceLines(), QStringLiteral("  #1  tray/desired  origin=engine-start,enabled=")));
    EXPECT_TRUE(hasLine(store.displayTraceLines(), QStringLiteral("  #1  server/applied  mode=1584x1184")));
    EXPECT_EQ(store.curVScreenLines().value(0), QStringLiteral("id #5 <0>"));
    run.engineHost.quit(false);
    waitFor([&] { return !run.engineHost.isRunning(); });
}
