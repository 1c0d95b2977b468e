// The setup flow of one Tray: each phase's action and retry by the server's requirements, the
// auto-advance from the event loop, finishing, and the preview with its sample port-conflict data.
#include "tests/support/EventWait.h"
#include "tests/tray/app/support/Emissions.h"
#include "tests/tray/app/support/TrayRecorder.h"
#include "tray/app/Tray.h"
#include "tray/base/LoginItem.h"
#include "tray/base/Settings.h"

#include "winshim/support/ScopedMachine.h"

#include <gtest/gtest.h>

namespace {

// A tray whose requests are written down, in a phase chosen without any of the phase-change steps
// running on the way (no auto-advance).
struct SetupTray {
    ScopedMachine machine;
    Settings settings;
    Tray tray{(useTemporarySettings(), settings)};
    TrayRecorder recorder{tray};

    SetupTray(int phase, int requirements)
    {
        tray.setSetupRequirements(requirements);
        tray.setSetupPhase(phase);
        recorder.take();
    }
};

TEST(SetupFlow, EachPhasesActionFollowsTheRequirements)
{
    struct Case {
        int phase;
        int requirements;
        int after;
        QStringList sent;
    };
    const QStringList network{QStringLiteral("SETUP_NETWORK")};
    const QStringList direct{QStringLiteral("SETUP_DIRECT")};
    const Case cases[] = {
        {Tray::PhaseCap, 7, Tray::PhaseCapBusy, {QStringLiteral("SETUP_CAP")}},
        {Tray::PhaseCapDone, 7, Tray::PhaseNetwork, {}},
        {Tray::PhaseCapDone, 3, Tray::PhaseNetwork, {}},
        {Tray::PhaseCapDone, 5, Tray::PhaseDirect, network},
        {Tray::PhaseCapDone, 1, Tray::PhaseDirectBusy, network + direct},
        {Tray::PhaseNetwork, 7, Tray::PhaseNetworkBusy, network},
        {Tray::PhaseNetworkDone, 7, Tray::PhaseDirect, {}},
        {Tray::PhaseNetworkDone, 3, Tray::PhaseDirectBusy, direct},
        {Tray::PhaseDirect, 7, Tray::PhaseDirectBusy, direct},
        {Tray::PhaseDirectDone, 7, Tray::PhaseComplete, {}},
        {Tray::PhasePortDone, 7, Tray::PhaseComplete, {}},
        {Tray::PhaseComplete, 7, Tray::PhaseComplete, {}},
        {Tray::PhaseCapBusy, 7, Tray::PhaseCapBusy, {}},
        {Tray::PhasePort, 7, Tray::PhasePort, {}},
        {Tray::PhaseNone, 7, Tray::PhaseNone, {}},
    };
    for (const Case &c : cases) {
        SetupTray setup(c.phase, c.requirements);
        setup.tray.setupAction();
        EXPECT_EQ(setup.tray.setupPhase(), c.after) << c.phase << " with " << c.requirements;
        EXPECT_EQ(setup.recorder.take(), c.sent) << c.phase << " with " << c.requirements;
    }
}

// The phase changes before the requests go: the server's answer must find the busy phase.
TEST(SetupFlow, TheBusyPhaseIsSetBeforeItsStepIsSent)
{
    SetupTray setup(Tray::PhaseCapDone, 1);
    QList<int> phases;
    QObject::connect(&setup.tray, &Tray::reqSetupNetwork, [&] { phases << setup.tray.setupPhase(); });
    QObject::connect(&setup.tray, &Tray::reqSetupDirect, [&] { phases << setup.tray.setupPhase(); });
    setup.tray.setupAction();
    EXPECT_EQ(phases, (QList<int>{Tray::PhaseDirectBusy, Tray::PhaseDirectBusy}));
}

TEST(SetupFlow, ARetrySendsTheWaitingStepAgain)
{
    struct Case {
        int phase;
        QStringList sent;
    };
    const Case cases[] = {
        {Tray::PhaseCapBusy, {QStringLiteral("SETUP_RETRY_CAP")}},
        {Tray::PhaseNetworkBusy, {QStringLiteral("SETUP_NETWORK")}},
        {Tray::PhaseDirectBusy, {QStringLiteral("SETUP_DIRECT")}},
        {Tray::PhaseCap, {}},
        {Tray::PhasePortBusy, {}},
    };
    for (const Case &c : cases) {
        SetupTray setup(c.phase, 7);
        setup.tray.setupRetry();
        EXPECT_EQ(setup.recorder.take(), c.sent) << c.phase;
        EXPECT_EQ(setup.tray.setupPhase(), c.phase);
    }
    SetupTray preview(Tray::PhaseNone, 7);
    preview.tray.setSetupPreview(true);
    preview.tray.setSetupPhase(Tray::PhaseCapBusy);
    preview.tray.setupRetry();
    EXPECT_EQ(preview.recorder.take(), QStringList());
}

// With auto-advance the steps that need nobody run from the event loop, never inside the change.
TEST(SetupFlow, AutoAdvanceRunsFromTheEventLoopUntilABusyPhase)
{
    SetupTray setup(Tray::PhaseConnecting, 7);
    setup.tray.setAutoAdvance(true);
    setup.tray.setSetupPhase(Tray::PhaseCap);
    EXPECT_EQ(setup.recorder.take(), QStringList());
    runEventsFor(50);
    EXPECT_EQ(setup.tray.setupPhase(), Tray::PhaseCapBusy);
    EXPECT_EQ(setup.recorder.take(), QStringList{QStringLiteral("SETUP_CAP")});

    setup.tray.setSetupPhase(Tray::PhaseCapDone);
    runEventsFor(50);
    EXPECT_EQ(setup.tray.setupPhase(), Tray::PhaseNetworkBusy);
    EXPECT_EQ(setup.recorder.take(), QStringList{QStringLiteral("SETUP_NETWORK")});

    setup.tray.setSetupPhase(Tray::PhaseNetworkDone);
    runEventsFor(50);
    EXPECT_EQ(setup.tray.setupPhase(), Tray::PhaseDirectBusy);
    EXPECT_EQ(setup.recorder.take(), QStringList{QStringLiteral("SETUP_DIRECT")});

    setup.tray.setSetupPhase(Tray::PhaseDirectDone);
    runEventsFor(50);
    EXPECT_EQ(setup.tray.setupPhase(), Tray::PhaseComplete) << "the last step waits for the user";
}

TEST(SetupFlow, ARepeatedPhaseAnnouncesAndSchedulesNothing)
{
    SetupTray setup(Tray::PhaseCap, 7);
    setup.tray.setAutoAdvance(true);
    Emissions changes(&setup.tray, &Tray::setupPhaseChanged);
    setup.tray.setSetupPhase(Tray::PhaseCap);
    runEventsFor(50);
    EXPECT_EQ(changes.count, 0);
    EXPECT_EQ(setup.tray.setupPhase(), Tray::PhaseCap);
    EXPECT_EQ(setup.recorder.take(), QStringList());
}

TEST(SetupFlow, EveryPhaseHasItsName)
{
    const char *names[] = {"None",        "Connecting",    "Capture",      "Capture busy", "Capture done",
                           "Network",     "Network busy",  "Network done", "Direct",       "Direct busy",
                           "Direct done", "Port conflict", "Port busy",    "Port done",    "Complete"};
    SetupTray setup(Tray::PhaseNone, 7);
    for (int phase = 0; phase <= Tray::PhaseComplete; ++phase) {
        setup.tray.setSetupPhase(phase);
        EXPECT_EQ(setup.tray.setupPhaseName(), QLatin1String(names[phase]));
    }
    for (int phase : {15, -1}) {
        setup.tray.setSetupPhase(phase);
        EXPECT_EQ(setup.tray.setupPhaseName(), QStringLiteral("Unknown")) << phase;
    }
}

TEST(SetupFlow, FinishingMarksTheSetupCompleteAndThenTurnsLaunchAtLoginOn)
{
    SetupTray setup(Tray::PhaseComplete, 1);
    setup.settings.complete = false;
    setup.settings.completedCapabilities = 2;
    setup.tray.setAutoAdvance(true);
    Emissions phases(&setup.tray, &Tray::setupPhaseChanged);
    Emissions conflicts(&setup.tray, &Tray::portConflictChanged);
    Emissions login(&setup.tray, &Tray::launchAtLoginChanged);
    setup.tray.completeSetup();
    EXPECT_EQ(setup.tray.setupPhase(), Tray::PhaseNone);
    EXPECT_TRUE(setup.settings.complete);
    EXPECT_EQ(setup.settings.completedCapabilities, 0);
    EXPECT_EQ(phases.count, 1);
    EXPECT_EQ(conflicts.count, 1);
    EXPECT_EQ(login.count, 0) << "the login item waits for its timer";
    EXPECT_TRUE(waitFor([&] { return login.count == 1; }));
    EXPECT_TRUE(setup.settings.atLoginChosen);
    EXPECT_EQ(readLoginItem(), LoginEnabled);
    EXPECT_EQ(setup.recorder.take(), QStringList()) << "nothing auto-advances out of the finished setup";
}

TEST(SetupFlow, FinishingLeavesALoginItemTheUserChoseAlone)
{
    SetupTray setup(Tray::PhaseComplete, 7);
    setup.settings.atLoginChosen = true;
    setup.settings.atLogin = false;
    Emissions login(&setup.tray, &Tray::launchAtLoginChanged);
    setup.tray.completeSetup();
    runEventsFor(1300);
    EXPECT_EQ(login.count, 0);
    EXPECT_FALSE(setup.settings.atLogin);
    EXPECT_NE(readLoginItem(), LoginEnabled);
}

// The preview only walks the screens: no request, no stored setting.
TEST(SetupPreview, ItWalksThePhasesWithinOneToFourteen)
{
    SetupTray setup(Tray::PhaseNone, 7);
    setup.tray.previewStep(3);
    EXPECT_EQ(setup.tray.setupPhase(), Tray::PhaseNone) << "outside the preview";
    setup.tray.setSetupPreview(true);
    setup.tray.setSetupPhase(Tray::PhaseDirectDone);
    setup.tray.previewStep(-20);
    EXPECT_EQ(setup.tray.setupPhase(), Tray::PhaseConnecting);
    setup.tray.previewStep(2147483647);
    EXPECT_EQ(setup.tray.setupPhase(), Tray::PhaseComplete);
    setup.tray.setupAction();
    EXPECT_EQ(setup.tray.setupPhase(), Tray::PhaseComplete);
    setup.tray.setSetupPhase(Tray::PhaseCap);
    setup.tray.setupAction();
    EXPECT_EQ(setup.tray.setupPhase(), Tray::PhaseCapBusy);
    setup.settings.complete = false;
    setup.tray.completeSetup();
    EXPECT_EQ(setup.tray.setupPhase(), Tray::PhaseConnecting);
    EXPECT_FALSE(setup.settings.complete);
    EXPECT_EQ(setup.recorder.take(), QStringList());
}

TEST(SetupPreview, TheVariantsCycleThroughTheSampleHolders)
{
    struct Case {
        bool killFailed;
        bool ours;
        bool sameUser;
        const char *name;
        const char *user;
    };
    const Case cases[] = {
        {false, false, true, "Otterpine Share", "you"}, {false, false, false, "Otterpine Share", "sample-user"},
        {false, true, true, "Halvorne Vare", "you"},    {false, true, false, "Halvorne Vare", "sample-user"},
        {true, false, true, "Otterpine Share", "you"},
    };
    SetupTray setup(Tray::PhaseNone, 7);
    setup.tray.setSetupPreview(true);
    Emissions conflicts(&setup.tray, &Tray::portConflictChanged);
    setup.tray.setSetupPhase(Tray::PhasePort);
    EXPECT_EQ(conflicts.count, 1);
    for (int round = 0; round < 6; ++round) {
        const Case &c = cases[round % 5];
        EXPECT_TRUE(setup.tray.hasPortConflict());
        EXPECT_EQ(setup.tray.conflictPort(), 5901);
        EXPECT_EQ(setup.tray.conflictPid(), 4242);
        EXPECT_FALSE(setup.tray.portConflictLoading());
        EXPECT_FALSE(setup.tray.conflictKillSuccess());
        EXPECT_EQ(setup.tray.conflictKillFailed(), c.killFailed) << round;
        EXPECT_EQ(setup.tray.conflictIsVymora(), c.ours) << round;
        EXPECT_EQ(setup.tray.conflictIsSameUser(), c.sameUser) << round;
        EXPECT_EQ(setup.tray.conflictProcessName(), QLatin1String(c.name)) << round;
        EXPECT_EQ(setup.tray.conflictProcessUser(), QLatin1String(c.user)) << round;
        EXPECT_EQ(setup.tray.conflictKillCommand(), QStringLiteral("sudo kill -9 4242"));
        setup.tray.previewVariant();
    }
    EXPECT_EQ(conflicts.count, 7);
    setup.tray.setSetupPhase(Tray::PhasePortBusy);
    EXPECT_TRUE(setup.tray.portConflictLoading());
    setup.tray.setSetupPhase(Tray::PhaseDirect);
    EXPECT_FALSE(setup.tray.hasPortConflict());
    EXPECT_FALSE(setup.tray.portConflictLoading());
}

TEST(SetupPreview, VariantsDoNothingOutsideThePreview)
{
    SetupTray setup(Tray::PhasePort, 7);
    Emissions conflicts(&setup.tray, &Tray::portConflictChanged);
    setup.tray.previewVariant();
    EXPECT_EQ(conflicts.count, 0);
    EXPECT_FALSE(setup.tray.hasPortConflict());
}

} // namespace
