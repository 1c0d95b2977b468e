#include "tray/app/support/NormalRun.h"
#include "tray/app/TrayWiring.h"
#include "winshim/base/ShimControl.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QTimer>

namespace {

TEST(TrayWiring, TheUsersQuitWithNoServerEndsTheLoop)
{
    NormalRun run("tray_wiring");
    QTimer::singleShot(0, [&run] { run.tray.quit(); });
    EXPECT_EQ(run.exec(), 0);
    EXPECT_TRUE(run.flags.quitting);
}

TEST(TrayWiring, AQuitEventRunsTheQuitSequenceFirst)
{
    NormalRun run("tray_wiring");
    QTimer::singleShot(0, [] { QCoreApplication::quit(); });
    EXPECT_EQ(run.exec(), 0);
    EXPECT_TRUE(run.flags.quitting);
}

TEST(TrayWiring, ClientCountsHoldTheTimerOnceAndClearThePanel)
{
    NormalRun run("tray_wiring");
    const winshim::TimerPeriodCalls before = winshim::timerPeriodCalls();
    emit run.engineHost.clientCountChanged(0);
    emit run.engineHost.clientCountChanged(1);
    emit run.engineHost.clientWarmth(40);
    emit run.engineHost.clientOrientation(true);
    emit run.engineHost.clientCountChanged(2);
    emit run.engineHost.clientCountChanged(1);
    EXPECT_EQ(winshim::timerPeriodCalls().begin - before.begin, 1);
    EXPECT_EQ(winshim::timerPeriodCalls().end - before.end, 0);
    EXPECT_TRUE(run.tray.hasWarmth());
    emit run.engineHost.clientCountChanged(0);
    EXPECT_EQ(winshim::timerPeriodCalls().end - before.end, 1);
    EXPECT_FALSE(run.tray.hasSorvanta());
    EXPECT_FALSE(run.tray.hasWarmth());
    EXPECT_FALSE(run.tray.portrait());
    EXPECT_EQ(run.tray.clients(), 0);
}

TEST(TrayWiring, WarmthOf255MarksAPanelWithoutWarmthControl)
{
    NormalRun run("tray_wiring");
    run.tray.setWarmth(30);
    emit run.engineHost.clientWarmth(255);
    EXPECT_TRUE(run.tray.hasSorvanta());
    EXPECT_FALSE(run.tray.hasWarmth());
    EXPECT_EQ(run.tray.warmth(), 30);
}

TEST(TrayWiring, AServerThatStopsWithClientsReleasesWhatTheyHeld)
{
    NormalRun run("tray_wiring");
    const winshim::TimerPeriodCalls before = winshim::timerPeriodCalls();
    emit run.engineHost.started(QStringLiteral("10.0.0.2"), 5901, QStringLiteral("desk"), QStringLiteral("pc"), true);
    emit run.engineHost.clientCountChanged(1);
    emit run.engineHost.clientWarmth(255);
    EXPECT_EQ(run.tray.state(), Tray::Running);
    emit run.engineHost.stopped();
    EXPECT_EQ(run.tray.state(), Tray::Stopped);
    EXPECT_EQ(run.tray.clients(), 0);
    EXPECT_TRUE(run.tray.realIP().isEmpty());
    EXPECT_FALSE(run.tray.hasSorvanta());
    EXPECT_EQ(winshim::timerPeriodCalls().begin - before.begin, 1);
    EXPECT_EQ(winshim::timerPeriodCalls().end - before.end, 1);
}

TEST(TrayWiring, AStopAfterTheQuitKeepsTheTraysState)
{
    NormalRun run("tray_wiring");
    emit run.engineHost.started(QStringLiteral("10.0.0.2"), 5901, QStringLiteral("desk"), QStringLiteral("pc"), true);
    emit run.engineHost.clientCountChanged(1);
    run.flags.quitting = true;
    emit run.engineHost.stopped();
    EXPECT_EQ(run.tray.state(), Tray::Running);
    EXPECT_EQ(run.tray.clients(), 1);
    EXPECT_EQ(run.tray.realIP(), QStringLiteral("10.0.0.2"));
}

TEST(TrayWiring, StartingResetsTheAddressAndClients)
{
    NormalRun run("tray_wiring");
    emit run.engineHost.started(QStringLiteral("10.0.0.2"), 5901, QStringLiteral("desk"), QStringLiteral("pc"), true);
    emit run.engineHost.beaconIP(QStringLiteral("10.0.0.3"));
    EXPECT_EQ(run.tray.realIP(), QStringLiteral("10.0.0.3"));
    EXPECT_EQ(run.tray.realPort(), 5901);
    emit run.engineHost.starting();
    EXPECT_EQ(run.tray.state(), Tray::Starting);
    EXPECT_TRUE(run.tray.realIP().isEmpty());
    EXPECT_EQ(run.tray.realPort(), 0);
}

// Losing the capture permission outside a setup run marks the setup incomplete and, unless a login
// launch still waits for the user, runs it again at once.
TEST(TrayWiring, ALostPermissionReentersTheSetupOrWaitsForTheUser)
{
    struct Case {
        int capabilities;
        int stored;
    };
    for (const Case c : {Case{3, 2}, Case{-1, 0}, Case{0, 0}}) {
        NormalRun run("tray_wiring");
        run.settings.complete = true;
        run.settings.completedCapabilities = c.capabilities;
        run.launch.mode = 1;
        emit run.engineHost.capWaiting();
        EXPECT_EQ(run.settings.completedCapabilities, c.stored) << c.capabilities;
        EXPECT_FALSE(run.settings.complete);
        EXPECT_EQ(run.tray.state(), Tray::WaitingPermission);
        EXPECT_FALSE(run.tray.setupNeedsNetwork());
        EXPECT_TRUE(run.tray.deferredSetupPending());
        EXPECT_EQ(run.tray.setupPhase(), Tray::PhaseNone);
        emit run.guard.showRequested();
        EXPECT_TRUE(run.launch.userInteracted);
        EXPECT_FALSE(run.tray.deferredSetupPending());
        EXPECT_EQ(run.tray.setupPhase(), Tray::PhaseConnecting);
    }
    NormalRun run("tray_wiring");
    run.settings.completedCapabilities = 3;
    run.tray.setSetupPhase(Tray::PhaseNetwork);
    run.tray.setState(Tray::Running);
    emit run.engineHost.capWaiting();
    EXPECT_EQ(run.tray.state(), Tray::WaitingPermission);
    EXPECT_EQ(run.settings.completedCapabilities, 3) << "a running setup is left to itself";
}

TEST(TrayWiring, AStartedServerMovesTheSetupOn)
{
    struct Case {
        int phase;
        int requirements;
        int after;
    };
    const Case cases[] = {
        {Tray::PhaseDirectBusy, 7, Tray::PhaseDirectDone}, {Tray::PhaseDirectBusy, 3, Tray::PhaseComplete},
        {Tray::PhasePortBusy, 7, Tray::PhasePortDone},     {Tray::PhasePort, 7, Tray::PhaseComplete},
        {Tray::PhaseNetwork, 7, Tray::PhaseNetwork},       {Tray::PhaseNone, 7, Tray::PhaseNone},
    };
    for (const Case &c : cases) {
        NormalRun run("tray_wiring");
        run.tray.setSetupRequirements(c.requirements);
        run.tray.setSetupPhase(c.phase);
        emit run.engineHost.started(QStringLiteral("10.0.0.2"), 5901, QStringLiteral("desk"), QStringLiteral("pc"),
                                    true);
        EXPECT_EQ(run.tray.setupPhase(), c.after) << c.phase << " with " << c.requirements;
        EXPECT_EQ(run.tray.state(), Tray::Running);
    }
}

TEST(TrayWiring, AGrantedCaptureMovesTheSetupOnOrShowsAToast)
{
    struct Case {
        int phase;
        int after;
    };
    const Case cases[] = {{Tray::PhaseConnecting, Tray::PhaseCapDone},
                          {Tray::PhaseCapBusy, Tray::PhaseCapDone},
                          {Tray::PhaseNetworkBusy, Tray::PhaseNetworkBusy}};
    for (const Case &c : cases) {
        NormalRun run("tray_wiring");
        run.tray.setSetupPhase(c.phase);
        emit run.engineHost.capGranted();
        EXPECT_EQ(run.tray.setupPhase(), c.after) << c.phase;
        EXPECT_TRUE(QApplication::topLevelWidgets().isEmpty()) << c.phase;
    }
    NormalRun run("tray_wiring");
    emit run.engineHost.capGranted();
    const QWidgetList shown = QApplication::topLevelWidgets();
    ASSERT_EQ(shown.size(), 1);
    EXPECT_TRUE(shown[0]->isVisible());
    EXPECT_EQ(shown[0]->findChild<QLabel *>()->text(), QStringLiteral("Screen capture granted"));
    delete shown[0];
}

TEST(TrayWiring, OtherStartsAndTheDebugStoreReachTheTray)
{
    NormalRun run("tray_wiring");
    emit run.guard.displayActionRequested(QStringLiteral("preset:0"));
    EXPECT_EQ(run.settings.preset, 0);
    emit run.engineHost.started(QStringLiteral("10.0.0.2"), 5901, QStringLiteral("desk"), QStringLiteral("pc"), true);
    ASSERT_EQ(run.debugStore.displayTraceLines().size(), 1);
    EXPECT_TRUE(
        run.debugStore.displayTraceLines()[0].contains(QStringLiteral("  #1  tray/desired  origin=engine-start,")));
    emit run.engineHost.displayState(true, 1584, 1184, false, true, 4, 100, false, false, 1, true);
    EXPECT_EQ(run.tray.displaySupport(), 4);
    emit run.engineHost.usbState(2, 3, true, QStringLiteral("No driver."));
    EXPECT_EQ(run.tray.usbFault(), 3);
    EXPECT_EQ(run.tray.usbMessage(), QStringLiteral("No driver."));
}

// The probe and the stage reach the tray only through the hooks; their quit is the quiet one.
TEST(TrayWiring, TheHooksQuitAndTheRectSourceKnowsNoWindowYet)
{
    NormalRun run("tray_wiring");
    const UiProbe::Hooks hooks = runHooks(
        {run.app, run.tray, run.engineHost, run.debugStore, run.guard, run.settings, run.launch, run.flags, run.poll});
    installProbeRectSource();
    EXPECT_FALSE(hooks.popupByGeometry);
    EXPECT_FALSE(hooks.popupVisible());
    EXPECT_TRUE(UiProbe::rectSource()(nullptr).isNull());
    hooks.showAdvanced(true);
    EXPECT_TRUE(run.tray.advShow());
    QTimer::singleShot(0, [&hooks] { hooks.quit(); });
    EXPECT_EQ(run.exec(), 0);
    EXPECT_TRUE(run.flags.quitting);
}

} // namespace
