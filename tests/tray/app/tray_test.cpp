#include "tests/tray/app/support/TrayRecorder.h"
#include "tray/app/Tray.h"
#include "tray/base/Settings.h"

#include <gtest/gtest.h>

#include <QMetaMethod>

#include <functional>

namespace {

struct ArgumentCase {
    const char *name;
    std::function<void(SettingValues &)> change;
    QStringList expected;
};

QStringList tail(const char *port = "5901")
{
    return {QStringLiteral("-d"), QStringLiteral("-p"), QString::fromLatin1(port), QStringLiteral("--ipc"),
            QStringLiteral("VymoraN")};
}

const QStringList own = {QStringLiteral("-z"), QStringLiteral("-R"), QStringLiteral("1584"),
                         QStringLiteral("1184"), QStringLiteral("!"), QStringLiteral("--usb")};

TEST(ServerArguments, EachSettingGivesItsArguments)
{
    useTemporarySettings();
    const auto compat = [](SettingValues &s) { s.compatibilityMode = true; };
    const ArgumentCase cases[] = {
        {"defaults", [](SettingValues &) {}, own + tail()},
        {"compatibility", compat, tail()},
        {"no hyperJPG", [](SettingValues &s) { s.compatibilityMode = true, s.hyperJPG = false; }, QStringList{"-y"} + tail()},
        {"video", [](SettingValues &s) { s.compatibilityMode = true, s.videoCodec = true; },
         QStringList{"--video-codec"} + tail()},
        {"crosshair", [](SettingValues &s) { s.compatibilityMode = true, s.crosshair = true; },
         QStringList{"-c", "25", "1"} + tail()},
        {"rich", [](SettingValues &s) { s.compatibilityMode = true, s.forceRich = true; }, QStringList{"-b", "!"} + tail()},
        {"server side", [](SettingValues &s) { s.compatibilityMode = true, s.serverSide = true; }, QStringList{"-i"} + tail()},
        {"gray", [](SettingValues &s) { s.compatibilityMode = true, s.grayscale = true; }, QStringList{"-g"} + tail()},
        {"gray red alone", [](SettingValues &s) { s.compatibilityMode = true, s.grayscaleRed = true; },
         QStringList{"-g", "r"} + tail()},
        {"no swap", [](SettingValues &s) { s.compatibilityMode = true, s.swapModifiers = false; }, QStringList{"-k"} + tail()},
        {"no clipboard", [](SettingValues &s) { s.compatibilityMode = true, s.clipboard = false; }, QStringList{"-x"} + tail()},
        {"sticky", [](SettingValues &s) { s.compatibilityMode = true, s.stickyKeys = true; }, QStringList{"-t"} + tail()},
        {"fine", [](SettingValues &s) { s.compatibilityMode = true, s.fineScrolling = true; }, QStringList{"-f"} + tail()},
        {"invert Y", [](SettingValues &s) { s.compatibilityMode = true, s.scrollInvertY = true; }, QStringList{"-r"} + tail()},
        {"invert X", [](SettingValues &s) { s.compatibilityMode = true, s.scrollInvertX = true; },
         QStringList{"-r", "h"} + tail()},
        {"invert both", [](SettingValues &s) { s.compatibilityMode = true, s.scrollInvertX = s.scrollInvertY = true; },
         QStringList{"-r", "vh"} + tail()},
        {"port", [](SettingValues &s) { s.compatibilityMode = true, s.port = 6001; }, tail("6001")},
    };
    for (const ArgumentCase &c : cases) {
        Settings settings;
        c.change(settings);
        Tray tray(settings);
        EXPECT_EQ(tray.serverArguments(QStringLiteral("VymoraN")), c.expected) << c.name;
    }
}

TEST(ServerArguments, EngineExtrasComeLast)
{
    useTemporarySettings();
    Settings settings;
    settings.compatibilityMode = true;
    Tray tray(settings);
    tray.setEngineArgs({QStringLiteral("--fps"), QStringLiteral("30"), QStringLiteral("-T")});
    EXPECT_EQ(tray.serverArguments(QStringLiteral("VymoraN")), (tail() + QStringList{"--fps", "30", "-T"}));
}

TEST(Tray, LevelsAreClampedAndClientsAnnounced)
{
    useTemporarySettings();
    Settings settings;
    Tray tray(settings);
    tray.setBacklight(150);
    tray.setWarmth(-5);
    EXPECT_EQ(tray.backlight(), 100);
    EXPECT_EQ(tray.warmth(), 0);
    tray.setPortrait(true);
    tray.setClients(1);
    tray.setClients(0);
    EXPECT_FALSE(tray.portrait());
    EXPECT_EQ(tray.state(), Tray::WaitingPermission);
}

// The QML and the stage reach members by their meta index: a few from each table, the clones included.
TEST(Tray, MembersKeepTheirMetaIndices)
{
    const QMetaObject &meta = Tray::staticMetaObject;
    EXPECT_EQ(meta.propertyCount() - meta.propertyOffset(), 76);
    EXPECT_EQ(meta.methodCount() - meta.methodOffset(), 121);
    const std::pair<const char *, int> properties[] = {
        {"port", 0},
        {"scrollInvertX", 16},
        {"menuShow", 17},
        {"state", 20},
        {"realPort", 23},
        {"backlight", 29},
        {"zoomScales", 34},
        {"displayBusy", 41},
        {"usbMessage", 45},
        {"setupActive", 53},
        {"appName", 58},
        {"conflictKillCommand", 68},
        {"portConflictShow", 70},
        {"launchAtLogin", 73},
        {"guideShow", 75},
    };
    for (const auto &[name, index] : properties)
        EXPECT_EQ(meta.indexOfProperty(name) - meta.propertyOffset(), index) << name;
    const std::pair<const char *, int> methods[] = {
        {"stateChanged()", 0},
        {"settingsChanged()", 23},
        {"reqRescale(int,int)", 24},
        {"reqDisplay(bool,int,int,bool,bool,int,qulonglong,QString)", 25},
        {"reqQuit()", 33},
        {"setupRequirementsChanged()", 35},
        {"reqRetryAfterPortConflict()", 42},
        {"launchAtLoginChanged()", 45},
        {"noteUserInteraction()", 46},
        {"setState(Tray::ServerState)", 48},
        {"stagePortConflict(QString,QString,bool,bool,bool,int,bool)", 50},
        {"stagePortConflict(QString,QString,bool,bool,bool,int)", 51},
        {"applyDisplayState(bool,int,int,bool,bool,int,int,bool,bool,qulonglong,bool)", 64},
        {"applyDisplayState(bool,int,int,bool,bool,int,int)", 68},
        {"setBacklight(int)", 70},
        {"applySettings(int,bool,bool,bool,bool,bool,bool,bool,bool,bool,bool,bool,bool,bool,bool,bool,bool)", 78},
        {"dismissPortConflict()", 79},
        {"roomFor(QObject*,int)", 90},
        {"userSetMirrorMode(bool)", 94},
        {"getIconX()", 105},
        {"openDisplaySettings()", 114},
        {"previewVariant()", 120},
    };
    for (const auto &[signature, index] : methods)
        EXPECT_EQ(meta.indexOfMethod(signature) - meta.methodOffset(), index) << signature;
    EXPECT_EQ(meta.method(meta.methodOffset() + 25).methodType(), QMetaMethod::Signal);
    EXPECT_EQ(meta.method(meta.methodOffset() + 46).methodType(), QMetaMethod::Slot);
    EXPECT_EQ(meta.method(meta.methodOffset() + 79).methodType(), QMetaMethod::Method);
}

TEST(Tray, StartsWaitingForPermissionWithItsDefaults)
{
    useTemporarySettings();
    Settings settings;
    Tray tray(settings);
    EXPECT_EQ(tray.state(), Tray::WaitingPermission);
    EXPECT_EQ(tray.backlight(), 50);
    EXPECT_TRUE(tray.beaconSupported());
    EXPECT_TRUE(tray.setupNeedsNetwork());
    EXPECT_TRUE(tray.setupNeedsDirect());
    EXPECT_EQ(tray.setupPhaseName(), QStringLiteral("None"));
    EXPECT_EQ(tray.zoomScales(), (QVariantList{100, 125, 150, 175, 200}));
    EXPECT_EQ(tray.property("preset").toInt(), 2);
    EXPECT_TRUE(tray.property("mirrorMode").toBool());
}

// The client's own reports only store; the user's changes also reach a running server, the backlight
// unclamped (the server clamps it) and the warmth only where the panel has it.
TEST(Tray, LevelsReachTheServerOnlyWhenItCanTakeThem)
{
    useTemporarySettings();
    Settings settings;
    Tray tray(settings);
    TrayRecorder recorder(tray);
    tray.sendBacklight(150);
    tray.sendWarmth(40);
    EXPECT_EQ(recorder.take(), QStringList());
    tray.setState(Tray::Running);
    recorder.take();
    tray.sendBacklight(150);
    EXPECT_EQ(tray.backlight(), 100);
    tray.sendWarmth(-5);
    EXPECT_EQ(tray.warmth(), 0);
    tray.setHasWarmth(true);
    tray.sendWarmth(60);
    EXPECT_EQ(recorder.take(), (QStringList{QStringLiteral("BACKLIGHT 150"), QStringLiteral("WARMTH 60")}));
}

TEST(Tray, RepeatedReportsAnnounceNothing)
{
    useTemporarySettings();
    Settings settings;
    Tray tray(settings);
    int usb = 0;
    int menu = 0;
    int remember = 0;
    QObject::connect(&tray, &Tray::usbStateChanged, [&usb] { ++usb; });
    QObject::connect(&tray, &Tray::menuShowChanged, [&menu] { ++menu; });
    QObject::connect(&tray, &Tray::rememberIconPosChanged, [&remember] { ++remember; });
    tray.setUsbState(3, 2, true, QStringLiteral("No driver."));
    tray.setUsbState(3, 2, true, QStringLiteral("No driver."));
    tray.setUsbState(0, 0, false, QString());
    tray.noteMenuVisible(true);
    tray.setMenuShow(true);
    tray.setRememberIconPos(false);
    tray.setRememberIconPos(true);
    tray.setRememberIconPos(true);
    EXPECT_EQ(usb, 2);
    EXPECT_EQ(menu, 1);
    EXPECT_EQ(remember, 1);
    EXPECT_EQ(tray.usbMessage(), QString());
}

// A second tablet joining changes nothing of the first one's orientation report.
TEST(Tray, OnlyTheFirstClientWaitsForAnOrientation)
{
    useTemporarySettings();
    Settings settings;
    Tray tray(settings);
    TrayRecorder recorder(tray);
    tray.setState(Tray::Running);
    tray.setClients(1);
    tray.setPortrait(false);
    tray.applyDisplayState(true, 1584, 1184, false, true, 0, 150, false, false, recorder.ids.last(), true);
    recorder.take();
    tray.setClients(2);
    tray.setPortrait(false);
    EXPECT_EQ(recorder.take(), QStringList());
}

TEST(Tray, ThePreviewsLoginSwitchNeverTouchesTheLoginItem)
{
    useTemporarySettings();
    Settings settings;
    Tray tray(settings);
    tray.setSetupPreview(true);
    EXPECT_TRUE(tray.launchAtLogin());
    tray.setLaunchAtLogin(false);
    EXPECT_FALSE(tray.launchAtLogin());
    EXPECT_FALSE(settings.atLoginChosen);
}

} // namespace
