#include "tray/app/Settings.h"
#include "tray/app/Tray.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTemporaryDir>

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
    static QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
    QCoreApplication::setOrganizationName(QStringLiteral("Halvorne"));
    QCoreApplication::setApplicationName(QStringLiteral("Halvorne Vare"));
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
    Settings settings;
    settings.compatibilityMode = true;
    Tray tray(settings);
    tray.setEngineArgs({QStringLiteral("--fps"), QStringLiteral("30"), QStringLiteral("-T")});
    EXPECT_EQ(tray.serverArguments(QStringLiteral("VymoraN")), (tail() + QStringList{"--fps", "30", "-T"}));
}

TEST(Tray, LevelsAreClampedAndClientsAnnounced)
{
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

} // namespace
