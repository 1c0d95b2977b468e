#include "tray/base/Settings.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

namespace {

// Every test of this program shares one store under its own configuration folder.
class SettingsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        static QTemporaryDir folder;
        static const bool ready = [] {
            qputenv("XDG_CONFIG_HOME", folder.path().toLocal8Bit());
            QCoreApplication::setOrganizationName(QStringLiteral("Halvorne"));
            QCoreApplication::setApplicationName(QStringLiteral("Halvorne Vare"));
            return true;
        }();
        (void)ready;
        settingOverrides() = SettingOverrides();
        QSettings store;
        store.clear();
        store.sync();
    }

    static void storeRaw(const char *key, const QVariant &value)
    {
        QSettings store;
        store.setValue(QLatin1String(key), value);
        store.sync();
    }

    static QVariant storedRaw(const char *key)
    {
        QSettings store;
        return store.value(QLatin1String(key));
    }
};

TEST_F(SettingsTest, AnEmptyStoreLoadsEveryDefaultAndWritesNothing)
{
    Settings s;
    loadSettings(s);
    EXPECT_FALSE(s.complete);
    EXPECT_EQ(s.completedCapabilities, -1);
    EXPECT_EQ(s.port, 5901);
    EXPECT_TRUE(s.hyperJPG);
    EXPECT_TRUE(s.swapModifiers);
    EXPECT_TRUE(s.clipboard);
    EXPECT_TRUE(s.resEnable);
    EXPECT_TRUE(s.mirrorMode);
    EXPECT_EQ(s.preset, 2);
    EXPECT_TRUE(s.registeredPath.isEmpty());
    EXPECT_TRUE(QSettings().allKeys().isEmpty());
}

TEST_F(SettingsTest, OutOfRangeValuesLoadTheDefaultAndStayStored)
{
    struct Case {
        int port, preset, loadedPort, loadedPreset;
    };
    const Case cases[] = {
        {70000, 5, 5901, 2}, {0, -1, 5901, 2}, {65536, 4, 5901, 4}, {65535, 0, 65535, 0}, {1, 3, 1, 3},
    };
    for (const Case &c : cases) {
        storeRaw("server/port", c.port);
        storeRaw("display/preset", c.preset);
        Settings s;
        loadSettings(s);
        EXPECT_EQ(s.port, c.loadedPort) << c.port;
        EXPECT_EQ(s.preset, c.loadedPreset) << c.preset;
        EXPECT_EQ(storedRaw("server/port").toInt(), c.port);
        EXPECT_EQ(storedRaw("display/preset").toInt(), c.preset);
    }
}

TEST_F(SettingsTest, OverridesConvertByTheWordsAndQtRules)
{
    struct Case {
        const char *argument;
        bool clipboard;
    };
    const Case cases[] = {
        {"input/clipboard=on", true},    {"input/clipboard=yes", true},   {"input/clipboard=YES", true},
        {"input/clipboard=off", false},  {"input/clipboard=no", false},   {"input/clipboard=No", false},
        {"input/clipboard=maybe", true}, {"input/clipboard=0", false},    {"input/clipboard=false", false},
        {"input/clipboard=", false},     {" input/clipboard = off ", false},
    };
    for (const Case &c : cases) {
        settingOverrides() = SettingOverrides();
        parseSetOverrides({QStringLiteral("--set"), QString::fromLatin1(c.argument)});
        EXPECT_TRUE(overridesPresent()) << c.argument;
        Settings s;
        loadSettings(s);
        EXPECT_EQ(s.clipboard, c.clipboard) << c.argument;
    }
}

TEST_F(SettingsTest, AnOverriddenPortThatIsNoNumberLoadsTheDefault)
{
    parseSetOverrides({QStringLiteral("--set=server/port=abc")});
    Settings s;
    loadSettings(s);
    EXPECT_EQ(s.port, 5901);
}

TEST_F(SettingsTest, BothFormsAreReadAndTheLaterOverrideWins)
{
    parseSetOverrides({QStringLiteral("Vymora"), QStringLiteral("--set"), QStringLiteral("server/port=6000"),
                       QStringLiteral("--set=display/mirrorMode=off"), QStringLiteral("--set=server/port=6001")});
    Settings s;
    loadSettings(s);
    EXPECT_EQ(s.port, 6001);
    EXPECT_FALSE(s.mirrorMode);
}

TEST_F(SettingsTest, MalformedOverridesAreSkipped)
{
    const QStringList cases[] = {
        {QStringLiteral("--set"), QStringLiteral("server/port")},
        {QStringLiteral("--set"), QStringLiteral("=5")},
        {QStringLiteral("--set")},
        {QStringLiteral("--SET=server/port=6000")},
        {QStringLiteral("--set=")},
    };
    for (const QStringList &arguments : cases) {
        settingOverrides() = SettingOverrides();
        parseSetOverrides(arguments);
        EXPECT_FALSE(overridesPresent()) << arguments.join(' ').toStdString();
    }
}

TEST_F(SettingsTest, AChangeIsWrittenThroughUnlessOverridesArePresent)
{
    Settings s;
    loadSettings(s);
    storeSetting(s, s.port, "server/port", 6100);
    EXPECT_EQ(storedRaw("server/port").toInt(), 6100);

    parseSetOverrides({QStringLiteral("--set=input/stickyKeys=on")});
    storeSetting(s, s.port, "server/port", 6200);
    markSetupComplete(s, true);
    EXPECT_EQ(s.port, 6200);
    EXPECT_TRUE(s.complete);
    EXPECT_EQ(storedRaw("server/port").toInt(), 6100);
    EXPECT_FALSE(storedRaw("setup/complete").isValid());
}

TEST_F(SettingsTest, AnEqualValueWritesNothing)
{
    Settings s;
    loadSettings(s);
    storeSetting(s, s.hyperJPG, "server/hyperJPG", true);
    storeSetting(s, s.registeredPath, "launch/registeredPath", QString());
    EXPECT_TRUE(QSettings().allKeys().isEmpty());
}

TEST_F(SettingsTest, ResetEmptiesTheStoreEvenWithOverrides)
{
    storeRaw("server/port", 6000);
    storeRaw("input/clipboard", false);
    parseSetOverrides({QStringLiteral("--set=input/clipboard=off")});
    Settings s;
    loadSettings(s);
    EXPECT_FALSE(s.clipboard);
    resetSettings(s);
    EXPECT_TRUE(QSettings().allKeys().isEmpty());
    EXPECT_EQ(s.port, 5901);
    EXPECT_TRUE(s.clipboard);
    EXPECT_TRUE(overridesPresent());
}

} // namespace
