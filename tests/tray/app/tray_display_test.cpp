#include "tests/tray/app/support/TrayRecorder.h"
#include "tray/app/DisplayAction.h"
#include "tray/app/DisplayCommand.h"
#include "tray/app/Tray.h"
#include "tray/base/Settings.h"

#include <gtest/gtest.h>

namespace {

// A tray whose server runs, with every request written down. The settings start at their defaults:
// display on, mirror on, text size 2 (150 %).
struct RunningTray : ::testing::Test {
    RunningTray() { useTemporarySettings(); }

    void SetUp() override
    {
        tray.setState(Tray::Running);
        recorder.take();
    }

    // A tablet connected and reported its first orientation; the request that followed is answered.
    void connectTablet(bool portrait)
    {
        tray.setClients(1);
        tray.setPortrait(portrait);
        answerLast();
        recorder.take();
    }

    // The server's settled answer to the last request, by its id.
    void answerLast()
    {
        const Tray::DisplayConfig &r = tray.lastRequest();
        tray.applyDisplayState(r.enabled, r.width, r.height, false, r.mirror, 0, r.scale, false, false,
                               recorder.ids.last(), true);
    }

    Settings settings;
    Tray tray{settings};
    TrayRecorder recorder{tray};
};

TEST(DisplayCommand, TheLineCarriesTheOriginInUrlSafeBase64WithoutPadding)
{
    EXPECT_EQ(displayCommand(true, 1584, 1184, false, true, 150, 1, QStringLiteral("engine-start")),
              QStringLiteral("DISPLAY 1 1584 1184 0 1 150 1 ZW5naW5lLXN0YXJ0"));
    EXPECT_EQ(displayCommand(false, 792, 592, true, false, 100, 18446744073709551615ull, QStringLiteral("mirror-mode")),
              QStringLiteral("DISPLAY 0 792 592 1 0 100 18446744073709551615 bWlycm9yLW1vZGU"));
    // "?>?" and "~~~" give '/' and '+' in the standard alphabet; "ä" two UTF-8 bytes and padding.
    EXPECT_EQ(displayCommand(true, 1, 1, false, false, 100, 2, QStringLiteral("?>?~~~\u00e4")),
              QStringLiteral("DISPLAY 1 1 1 0 0 100 2 Pz4_fn5-w6Q"));
    EXPECT_EQ(displayCommand(true, 1, 1, false, false, 100, 3, QString()), QStringLiteral("DISPLAY 1 1 1 0 0 100 3 "));
}

TEST_F(RunningTray, TheServerComingUpAsksForTheDisplayOnceWithoutHoldingTheControls)
{
    Settings fresh;
    Tray other(fresh);
    TrayRecorder seen(other);
    other.setState(Tray::Running);
    other.setState(Tray::Running);
    EXPECT_EQ(seen.lines, QStringList{QStringLiteral("DISPLAY 1 1584 1184 0 1 150 1 ZW5naW5lLXN0YXJ0")});
    EXPECT_FALSE(other.displayBusy());
    ASSERT_EQ(seen.traces.size(), 1);
    EXPECT_TRUE(seen.traces[0].startsWith(QStringLiteral("DISPLAY_TRACE:")));
    EXPECT_TRUE(seen.traces[0].endsWith(
        QStringLiteral("|1|tray|desired|origin=engine-start,enabled=1,mode=1584x1184,hidpi=0,mirror=1,scale=150")));
}

TEST_F(RunningTray, NothingIsAskedOrRememberedWhileTheServerIsNotRunning)
{
    Settings fresh;
    Tray other(fresh);
    TrayRecorder seen(other);
    other.setState(Tray::Starting);
    other.setPreset(1);
    other.setState(Tray::Running);
    EXPECT_EQ(seen.lines, QStringList{QStringLiteral("DISPLAY 1 1584 1184 0 1 125 1 ZW5naW5lLXN0YXJ0")});
}

TEST_F(RunningTray, PresetsStyleAndOrientationGiveTheMode)
{
    struct Case {
        int preset;
        bool altBigText;
        bool portrait;
        int width, height, scale;
    };
    const Case cases[] = {
        {0, false, false, 1584, 1184, 100}, {1, false, false, 1584, 1184, 125}, {2, false, false, 1584, 1184, 150},
        {3, false, false, 1584, 1184, 175}, {4, false, false, 1600, 1200, 200}, {4, true, false, 792, 592, 100},
        {4, true, true, 592, 792, 100},     {2, true, true, 1184, 1584, 150},   {9, false, false, 1600, 1200, 200},
        {-3, false, true, 1184, 1584, 100},
    };
    for (const Case &c : cases) {
        Settings s;
        s.preset = c.preset;
        s.altBigText = c.altBigText;
        Tray other(s);
        other.setState(Tray::Running);
        other.setClients(1);
        other.setPortrait(c.portrait);
        const Tray::DisplayConfig &r = other.lastRequest();
        EXPECT_EQ(QList<int>({r.width, r.height, r.scale}), QList<int>({c.width, c.height, c.scale}))
            << c.preset << " alt " << c.altBigText << " portrait " << c.portrait;
        other.setClients(0);
    }
}

TEST_F(RunningTray, TheFirstOrientationAfterAConnectIsSentEvenUnchanged)
{
    tray.setClients(1);
    tray.setPortrait(false);
    EXPECT_EQ(recorder.take(),
              (QStringList{QStringLiteral("DISPLAY 1 1584 1184 0 1 150 2 b3JpZW50YXRpb24"),
                           QStringLiteral("CAPTURE_RESIZE 1584 1184")}));
    EXPECT_TRUE(tray.displayBusy());
    answerLast();
    EXPECT_FALSE(tray.displayBusy());
    tray.setPortrait(false);
    EXPECT_EQ(recorder.take(), QStringList());
    tray.setPortrait(true);
    EXPECT_EQ(recorder.take(),
              (QStringList{QStringLiteral("DISPLAY 1 1184 1584 0 1 150 3 b3JpZW50YXRpb24"),
                           QStringLiteral("CAPTURE_RESIZE 1184 1584")}));
}

TEST_F(RunningTray, RequestsWhileBusyLeaveTheLastOneForTheAnswer)
{
    connectTablet(true);
    tray.setPortrait(false);
    recorder.take();
    tray.setPreset(1);
    tray.userSetMirrorMode(false);
    EXPECT_EQ(recorder.take(), QStringList());
    EXPECT_EQ(settings.preset, 1);
    EXPECT_FALSE(settings.mirrorMode);
    // An answer to an older request, and one that has not settled, keep the controls held.
    tray.applyDisplayState(true, 1584, 1184, false, true, 0, 150, false, false, 2, true);
    tray.applyDisplayState(true, 1584, 1184, false, true, 0, 150, false, false, 3, false);
    EXPECT_TRUE(tray.displayBusy());
    tray.applyDisplayState(true, 1584, 1184, false, true, 0, 150, false, false, 3, true);
    EXPECT_EQ(recorder.take(), QStringList{QStringLiteral("DISPLAY 1 1584 1184 0 0 125 4 bWlycm9yLW1vZGU")});
    EXPECT_TRUE(tray.displayBusy());
}

TEST_F(RunningTray, AnswersWithoutAnIdMatchByWhatTheyShow)
{
    struct Case {
        const char *name;
        bool enabled, mirror;
        int w, h, scale;
        bool standin, mirrorHeld;
        bool releases;
    };
    // The request waiting: on, mirror, 1584 x 1184 at 150.
    const Case cases[] = {
        {"the same", true, true, 1584, 1184, 150, false, false, true},
        {"mirror held", true, false, 1584, 1184, 150, false, true, true},
        {"another scale", true, true, 1584, 1184, 125, false, false, false},
        {"another size", true, true, 1184, 1584, 150, false, false, false},
        {"off", false, true, 1584, 1184, 150, false, false, false},
        {"a stand-in is off", true, true, 1584, 1184, 150, true, false, false},
    };
    for (const Case &c : cases) {
        Settings s;
        Tray other(s);
        other.setState(Tray::Running);
        other.setClients(1);
        other.setPortrait(false);
        ASSERT_TRUE(other.displayBusy());
        other.applyDisplayState(c.enabled, c.w, c.h, false, c.mirror, 0, c.scale, c.standin, c.mirrorHeld);
        EXPECT_EQ(other.displayBusy(), !c.releases) << c.name;
        other.setClients(0);
    }
}

TEST_F(RunningTray, SwitchingTheDisplayOffHoldsTheControlsUntilTheOffAnswer)
{
    tray.setResEnable(false);
    EXPECT_EQ(recorder.take(), QStringList{QStringLiteral("DISPLAY 0 1584 1184 0 1 150 2 YmVzdC1mb3ItenQ0")});
    EXPECT_TRUE(tray.displayBusy());
    tray.applyDisplayState(false, 0, 0, false, false, 4, 0);
    EXPECT_FALSE(tray.displayBusy());
    const Tray::DisplayConfig reported = tray.reportedDisplay();
    EXPECT_FALSE(reported.enabled);
    EXPECT_EQ(QList<int>({reported.width, reported.height, reported.hidpi, reported.scale}),
              QList<int>({-1, -1, -1, -1}));
    EXPECT_TRUE(reported.mirror) << "the mirror state of an off display is not news";
    EXPECT_EQ(tray.displaySupport(), 4);
    tray.applyDisplayState(false, 0, 0, false, false, -1, 0);
    EXPECT_EQ(tray.displaySupport(), 4) << "a missing support field leaves the value";
}

TEST_F(RunningTray, MirrorOffSwitchesTheDisplayOnAndBackUnlessTheUserTouchedIt)
{
    settings.resEnable = false;
    tray.userSetMirrorMode(false);
    EXPECT_TRUE(settings.resEnable);
    tray.userSetMirrorMode(true);
    EXPECT_FALSE(settings.resEnable);

    tray.userSetMirrorMode(false);
    tray.setResEnable(false);
    tray.setResEnable(true);
    tray.userSetMirrorMode(true);
    EXPECT_TRUE(settings.resEnable);
}

TEST_F(RunningTray, AnOutOfRangeTextSizeIsBoundedAndAnEqualOneIsIgnored)
{
    int changes = 0;
    QObject::connect(&tray, &Tray::presetChanged, [&changes] { ++changes; });
    tray.setPreset(2);
    EXPECT_EQ(changes, 0);
    tray.setPreset(7);
    EXPECT_EQ(settings.preset, 4);
    EXPECT_EQ(recorder.origins.last(), QStringLiteral("text-size"));
    tray.setPreset(9);
    EXPECT_EQ(changes, 2);
    EXPECT_EQ(settings.preset, 4);
    EXPECT_EQ(recorder.take().size(), 1) << "the second request is the same configuration";
}

TEST_F(RunningTray, TheLastTabletLeavingInPortraitResetsTheDisplay)
{
    connectTablet(true);
    tray.setClients(0);
    EXPECT_FALSE(tray.portrait());
    EXPECT_EQ(recorder.origins.last(), QStringLiteral("disconnect-reset"));
    EXPECT_EQ(recorder.take(), QStringList{QStringLiteral("DISPLAY 1 1584 1184 0 1 150 3 ZGlzY29ubmVjdC1yZXNldA")});
    tray.setPortrait(false);
    EXPECT_EQ(recorder.take(), QStringList()) << "no report is pending once the tablet has gone";
}

TEST_F(RunningTray, ApplyRestartsOnlyForTheCommandLine)
{
    const auto apply = [this](bool altBigText, bool appleScale, int port = 5901) {
        const Settings &s = settings;
        tray.applySettings(port, s.hyperJPG, s.videoCodec, s.forceRich, s.crosshair, s.compatibilityMode, s.serverSide,
                           s.grayscale, s.grayscaleRed, s.swapModifiers, s.clipboard, s.stickyKeys, s.fineScrolling,
                           s.scrollInvertY, s.scrollInvertX, altBigText, appleScale);
    };
    int notified = 0;
    QObject::connect(&tray, &Tray::settingsChanged, [&notified] { ++notified; });
    apply(false, false);
    EXPECT_EQ(recorder.take(), QStringList());
    EXPECT_EQ(notified, 1) << "Apply always tells the QML";

    tray.setPreset(4);
    recorder.take();
    apply(true, false);
    EXPECT_TRUE(settings.altBigText);
    EXPECT_EQ(recorder.origins.last(), QStringLiteral("big-text-style"));
    EXPECT_EQ(recorder.take(), QStringList{QStringLiteral("DISPLAY 1 792 592 0 1 100 3 YmlnLXRleHQtc3R5bGU")});

    apply(true, true);
    EXPECT_TRUE(settings.appleScale);
    EXPECT_EQ(recorder.take(), QStringList{QStringLiteral("RESTART")});

    tray.setState(Tray::Stopped);
    apply(true, true, 6001);
    EXPECT_EQ(settings.port, 6001);
    EXPECT_EQ(recorder.take(), QStringList()) << "a stopped server is not started";
}

TEST_F(RunningTray, DisplayActionsReachTheirControls)
{
    struct Case {
        const char *action;
        int preset;
        bool resEnable, mirror, portrait;
    };
    // Each row starts from the previous one's state.
    const Case cases[] = {
        {"preset:7", 4, true, true, false},    {"best:0", 4, false, true, false},
        {"best:2", 4, true, true, false},      {"Mirror:0", 4, true, true, false},
        {"mirror:x", 4, true, false, false},   {"portrait:1", 4, true, false, true},
        {"portrait:", 4, true, false, false},  {"preset", 4, true, false, false},
        {"preset:1:2", 4, true, false, false}, {"size:1", 4, true, false, false},
    };
    for (const Case &c : cases) {
        applyDisplayAction(tray, QString::fromLatin1(c.action));
        EXPECT_EQ(settings.preset, c.preset) << c.action;
        EXPECT_EQ(settings.resEnable, c.resEnable) << c.action;
        EXPECT_EQ(settings.mirrorMode, c.mirror) << c.action;
        EXPECT_EQ(bool(tray.portrait()), c.portrait) << c.action;
    }
}

} // namespace
