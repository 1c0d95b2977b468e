#include "tests/support/Emulation.h"
#include "tray/app/PortOwner.h"
#include "tray/app/Tray.h"
#include "tray/app/support/FakeServerProgram.h"
#include "tray/app/support/NormalRun.h"

#include "winshim/support/ListenerProcess.h"
#include "winshim/support/ScopedMachine.h"
#include "tray/app/support/Emissions.h"
#include "tests/support/EventWait.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFileInfo>
#include <QThread>
#include <QTimer>

#include <string>

namespace {

struct ConflictRun : MachineRun {
    ConflictRun() : MachineRun("tray_port_conflict") {}

    void showAs(int pid, const char *user, bool refuses = false)
    {
        machine.edit([pid, user, refuses](winshim::Json &m) {
            m["processes"][std::to_string(pid)] = {{"user", user}, {"refuseTerminate", refuses}};
        });
    }
};

QStringList sentLines(const FakeServerProgram &server)
{
    QStringList lines;
    for (const QJsonObject &record : server.records("line"))
        lines.append(record.value(QStringLiteral("line")).toString());
    return lines;
}

QString programName()
{
    return QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName();
}

class PortConflict : public ::testing::Test {
protected:
    void SetUp() override { SKIP_UNDER_EMULATION("the listener tables and processes of the host's /proc"); }
};

} // namespace

TEST_F(PortConflict, TheListenerIsNamedWithItsOwner)
{
    ConflictRun run;
    ListenerProcess listener;
    ASSERT_TRUE(listener.ok());
    const QString me = currentUserName();
    const struct {
        const char *shownUser; // null: the real owner
        QString user;
        bool sameUser;
    } cases[] = {
        {nullptr, me, true},
        {"margit", QStringLiteral("margit"), false},
        {"", me, true},
    };
    for (const auto &c : cases) {
        if (c.shownUser)
            run.showAs(listener.pid(), c.shownUser);
        Emissions changed(&run.tray, &Tray::portConflictChanged);
        testing::internal::CaptureStdout();
        emit run.engineHost.portConflict(listener.port());
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(changed.count, 2);
        EXPECT_TRUE(run.tray.hasPortConflict());
        EXPECT_FALSE(run.tray.portConflictLoading());
        EXPECT_EQ(run.tray.state(), Tray::WaitingPermission);
        EXPECT_EQ(run.tray.conflictPid(), listener.pid());
        EXPECT_EQ(run.tray.conflictPort(), listener.port());
        EXPECT_EQ(run.tray.conflictProcessName(), programName());
        EXPECT_EQ(run.tray.conflictProcessUser(), c.user);
        EXPECT_EQ(run.tray.conflictIsSameUser(), c.sameUser);
        EXPECT_FALSE(run.tray.conflictIsVymora());
        const QString line = QStringLiteral("[tray] port conflict: %1 (PID %2) by user %3%4\n")
                                 .arg(programName())
                                 .arg(listener.pid())
                                 .arg(c.user, c.sameUser ? QStringLiteral(" (same user)") : QString());
        EXPECT_NE(
            out.find(QStringLiteral("[tray] received PORT_CONFLICT on port %1\n").arg(listener.port()).toStdString()),
            std::string::npos);
        EXPECT_NE(out.find(line.toStdString()), std::string::npos) << out;
        EXPECT_TRUE(run.tray.portConflictShow());
    }
}

TEST_F(PortConflict, AnOwnerInOtherLettersIsTheSameUser)
{
    ConflictRun run;
    ListenerProcess listener;
    ASSERT_TRUE(listener.ok());
    run.showAs(listener.pid(), currentUserName().toUpper().toUtf8().constData());
    run.tray.setPortConflict(listener.port());
    EXPECT_TRUE(run.tray.conflictIsSameUser());
}

TEST_F(PortConflict, WithoutAListenerTheOwnerIsUnknownAndEndingItEndsNothing)
{
    ConflictRun run;
    ListenerProcess listener;
    ASSERT_TRUE(listener.ok());
    const unsigned short port = listener.port();
    listener.end();
    run.tray.setPortConflict(port);
    EXPECT_TRUE(run.tray.hasPortConflict());
    EXPECT_EQ(run.tray.conflictProcessName(), QStringLiteral("Unknown"));
    EXPECT_EQ(run.tray.conflictProcessUser(), QStringLiteral("Unknown"));
    EXPECT_EQ(run.tray.conflictPid(), 0);
    EXPECT_TRUE(run.tray.conflictIsSameUser());
    testing::internal::CaptureStdout();
    run.tray.killConflictingProcess();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_TRUE(run.tray.conflictKillSuccess());
    EXPECT_FALSE(run.tray.portConflictLoading());
}

TEST_F(PortConflict, EndingTheListenerFreesThePort)
{
    ConflictRun run;
    ListenerProcess listener;
    ASSERT_TRUE(listener.ok());
    run.tray.setPortConflict(listener.port());
    testing::internal::CaptureStdout();
    run.tray.killConflictingProcess();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out,
              QStringLiteral("[tray] attempting to kill PID %1\n[tray] successfully killed process\n")
                  .arg(listener.pid())
                  .toStdString());
    EXPECT_TRUE(run.tray.conflictKillSuccess());
    EXPECT_FALSE(run.tray.conflictKillFailed());
    EXPECT_FALSE(run.tray.portConflictLoading());
    EXPECT_FALSE(listener.running());
    EXPECT_EQ(tcpPortOwner(listener.port()), 0);
}

TEST_F(PortConflict, AnotherUsersProcessThatWillNotEndLeavesTheManualCommand)
{
    ConflictRun run;
    ListenerProcess listener;
    ASSERT_TRUE(listener.ok());
    run.showAs(listener.pid(), "margit", true);
    run.tray.setPortConflict(listener.port());
    testing::internal::CaptureStderr();
    run.tray.killConflictingProcess();
    EXPECT_NE(testing::internal::GetCapturedStderr().find("[tray] failed to kill process\n"), std::string::npos);
    EXPECT_TRUE(run.tray.conflictKillFailed());
    EXPECT_FALSE(run.tray.conflictKillSuccess());
    EXPECT_FALSE(run.tray.portConflictLoading());
    EXPECT_EQ(run.tray.conflictKillCommand(), QStringLiteral("taskkill /F /PID %1").arg(listener.pid()));
    EXPECT_TRUE(listener.running());
}

// The id found by the analysis may name another process by the time the user asks for the kill.
TEST_F(PortConflict, AListenerReplacedSinceTheAnalysisIsNotTouched)
{
    ConflictRun run;
    auto first = std::make_unique<ListenerProcess>();
    ASSERT_TRUE(first->ok());
    const unsigned short port = first->port();
    run.tray.setPortConflict(port);
    const int analysed = first->pid();
    first.reset();
    ListenerProcess second(false, port);
    ASSERT_TRUE(second.ok());
    testing::internal::CaptureStdout();
    run.tray.killConflictingProcess();
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              QStringLiteral("[tray] PID %1 no longer exists, proceeding\n").arg(analysed).toStdString());
    EXPECT_TRUE(run.tray.conflictKillSuccess());
    EXPECT_TRUE(second.running());
    EXPECT_EQ(tcpPortOwner(port), second.pid());
}

TEST_F(PortConflict, TheWindowShowsOnceAndAHeldOneOnTheFirstOpeningOfThePopup)
{
    ConflictRun run;
    Emissions shown(&run.tray, &Tray::portConflictShowChanged);
    run.tray.stagePortConflict(QStringLiteral("VymoraServer"), QStringLiteral("me"), true, true, false, 5901);
    testing::internal::CaptureStdout();
    run.tray.showPortConflict(true);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "[tray] port conflict, holding the window until the menu is opened\n");
    EXPECT_FALSE(run.tray.portConflictShow());
    run.tray.noteMenuVisible(true);
    EXPECT_TRUE(run.tray.portConflictShow());
    EXPECT_FALSE(run.tray.menuShow());
    run.tray.showPortConflict(false);
    EXPECT_EQ(shown.count, 1);
    run.tray.noteMenuVisible(true);
    run.tray.dismissPortConflict();
    EXPECT_FALSE(run.tray.portConflictShow());
    EXPECT_TRUE(run.tray.hasPortConflict());
    EXPECT_EQ(shown.count, 2);
}

TEST_F(PortConflict, ClearingResetsEverythingAndHidesAShownWindow)
{
    ConflictRun run;
    Emissions changed(&run.tray, &Tray::portConflictChanged);
    Emissions shown(&run.tray, &Tray::portConflictShowChanged);
    run.tray.stagePortConflict(QStringLiteral("nginx"), QStringLiteral("www"), false, false, true, 5901);
    EXPECT_EQ(run.tray.conflictPid(), 4242);
    EXPECT_EQ(run.tray.conflictKillCommand(), QStringLiteral("taskkill /F /PID 4242"));
    run.tray.clearPortConflict();
    EXPECT_EQ(changed.count, 2);
    EXPECT_EQ(shown.count, 0);
    EXPECT_EQ(run.tray.conflictPort(), 0);
    run.tray.stagePortConflict(QStringLiteral("nginx"), QStringLiteral("www"), false, false, true, 5901);
    run.tray.showPortConflict(false);
    emit run.engineHost.started(QStringLiteral("10.0.0.2"), 5901, QStringLiteral("desk"), QStringLiteral("pc"), true);
    EXPECT_FALSE(run.tray.portConflictShow());
    EXPECT_FALSE(run.tray.hasPortConflict());
    EXPECT_TRUE(run.tray.conflictProcessName().isEmpty());
    EXPECT_EQ(run.tray.conflictPid(), 0);
    EXPECT_FALSE(run.tray.conflictKillFailed());
    EXPECT_EQ(shown.count, 2);
}

TEST_F(PortConflict, ContinuingAndRetryingAskForANewStart)
{
    ConflictRun run;
    Emissions retry(&run.tray, &Tray::reqRetryAfterPortConflict);
    run.tray.stagePortConflict(QStringLiteral("nginx"), QStringLiteral("www"), false, false, false, 5901, true);
    run.tray.showPortConflict(false);
    run.tray.confirmKillSuccess();
    EXPECT_EQ(retry.count, 1);
    EXPECT_FALSE(run.tray.hasPortConflict());
    EXPECT_FALSE(run.tray.conflictKillSuccess());
    EXPECT_TRUE(run.tray.portConflictLoading());
    EXPECT_TRUE(run.tray.portConflictShow());
    EXPECT_EQ(run.tray.conflictPort(), 5901);
    EXPECT_EQ(run.tray.setupPhase(), Tray::PhaseNone);
    run.tray.stagePortConflict(QStringLiteral("nginx"), QStringLiteral("www"), false, false, true, 5901);
    run.tray.retryFromPortConflict();
    EXPECT_EQ(retry.count, 2);
    EXPECT_FALSE(run.tray.conflictKillFailed());
    EXPECT_TRUE(run.tray.portConflictLoading());
    EXPECT_EQ(run.tray.setupPhase(), Tray::PhasePortBusy);
}

TEST_F(PortConflict, ThePreviewOnlyMovesItsPhases)
{
    ConflictRun run;
    run.tray.setSetupPreview(true);
    Emissions retry(&run.tray, &Tray::reqRetryAfterPortConflict);
    run.tray.stagePortConflict(QStringLiteral("nginx"), QStringLiteral("www"), false, false, false, 5901);
    run.tray.killConflictingProcess();
    EXPECT_TRUE(run.tray.conflictKillSuccess());
    run.tray.retryFromPortConflict();
    EXPECT_EQ(run.tray.setupPhase(), Tray::PhasePortBusy);
    run.tray.confirmKillSuccess();
    EXPECT_EQ(run.tray.setupPhase(), Tray::PhasePortDone);
    EXPECT_EQ(retry.count, 0);
    EXPECT_TRUE(run.tray.hasPortConflict());
}

// After the kill, continuing asks the running server to start its service, or starts one.
TEST_F(PortConflict, ContinuingSendsSetupDirectOrStartsTheServer)
{
    ConflictRun run;
    FakeServerProgram server;
    server.play(R"([[{"connect": true}, {"send": "STARTED\t127.0.0.1\t5901\tdesk\t1\tpc"}, {"wait_stop": true}]])");
    run.engineHost.setArgumentProvider([](const QString &ipcName) {
        return QStringList{QStringLiteral("--ipc"), ipcName};
    });
    run.tray.stagePortConflict(QStringLiteral("nginx"), QStringLiteral("www"), false, false, false, 5901, true);
    run.tray.confirmKillSuccess();
    ASSERT_TRUE(waitFor([&] { return run.tray.state() == Tray::Running; }));
    EXPECT_EQ(server.starts().size(), 1);
    EXPECT_FALSE(run.tray.portConflictLoading());
    run.tray.stagePortConflict(QStringLiteral("nginx"), QStringLiteral("www"), false, false, false, 5901, true);
    run.tray.confirmKillSuccess();
    EXPECT_TRUE(waitFor([&] { return sentLines(server).contains(QStringLiteral("SETUP_DIRECT")); }));
    EXPECT_EQ(server.starts().size(), 1);
    run.engineHost.quit(false);
    waitFor([&] { return !run.engineHost.isRunning(); });
}

// A table that cannot be read counts as holding no match: the IPv6 table is asked next.
TEST_F(PortConflict, AnIpv4TableThatFailsLeavesTheIpv6One)
{
    for (const bool ipv6 : {true, false}) {
        ConflictRun run;
        ListenerProcess listener(ipv6);
        if (!listener.ok())
            GTEST_SKIP() << "no IPv6 loopback here";
        run.machine.setFault("GetExtendedTcpTable", {{"result", 50}, {"times", 1}});
        run.tray.setPortConflict(listener.port());
        EXPECT_EQ(run.tray.conflictPid(), ipv6 ? listener.pid() : 0) << ipv6;
    }
}

// Other programs open listeners meanwhile: a table still too small (ERROR_INSUFFICIENT_BUFFER) is
// asked for again.
TEST_F(PortConflict, ATableThatGrewBetweenTheTwoCallsIsReadAgain)
{
    ConflictRun run;
    ListenerProcess listener;
    ASSERT_TRUE(listener.ok());
    run.machine.setFault("GetExtendedTcpTable", {{"result", 122}, {"times", 2}});
    run.tray.setPortConflict(listener.port());
    EXPECT_EQ(run.tray.conflictPid(), listener.pid());
}

TEST_F(PortConflict, AnOwnerThatCannotBeReadIsUnknownAndAssumedTheSameUser)
{
    ConflictRun run;
    ListenerProcess listener;
    ASSERT_TRUE(listener.ok());
    run.machine.setFault("LookupAccountSidW", {{"lastError", 1332}});
    testing::internal::CaptureStdout();
    run.tray.setPortConflict(listener.port());
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              QStringLiteral("[tray] port conflict: %1 (PID %2) by user Unknown (same user)\n")
                  .arg(programName())
                  .arg(listener.pid())
                  .toStdString());
    EXPECT_EQ(run.tray.conflictPid(), listener.pid());
    EXPECT_TRUE(run.tray.conflictIsSameUser());
}

TEST_F(PortConflict, AProcessThatCannotBeOpenedForTheKillIsAFailedKill)
{
    ConflictRun run;
    ListenerProcess listener;
    ASSERT_TRUE(listener.ok());
    run.tray.setPortConflict(listener.port());
    run.machine.setFault("OpenProcess", {{"lastError", 5}});
    testing::internal::CaptureStderr();
    run.tray.killConflictingProcess();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[tray] failed to kill process\n");
    EXPECT_TRUE(run.tray.conflictKillFailed());
    EXPECT_EQ(run.tray.conflictKillCommand(), QStringLiteral("taskkill /F /PID %1").arg(listener.pid()));
    EXPECT_TRUE(listener.running());
}
