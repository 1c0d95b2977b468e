// The taskbar's light or dark setting and its watch: the answer for each state of the theme key and
// of high contrast, and callbacks that reach every live owner after an edit of the machine file.
#include "tray/ui/TaskbarTheme.h"

#include "tests/tray/ui/support/UiTestSupport.h"
#include "tests/winshim/support/ScopedMachine.h"

#include <gtest/gtest.h>

#include <QObject>

#include <memory>

using winshim::Json;

namespace {

// A machine whose theme key holds values (null: the key is missing), with the members of extra.
std::string machineWith(const Json &values, const Json &extra = Json::object())
{
    Json machine = extra;
    machine["registry"] = Json::object();
    if (!values.is_null())
        machine["registry"][themePath] = values;
    return machine.dump();
}

void setSystemLight(ScopedMachine &machine, int light)
{
    machine.edit([&](Json &m) { m["registry"][themePath]["SystemUsesLightTheme"] = light; });
}

TEST(TaskbarTheme, DarknessForEachSetting)
{
    const Json highContrastBlack = {{"highContrast", true}, {"sysColors", {{"window", "#000000"}}}};
    const Json highContrastWhite = {{"highContrast", true}, {"sysColors", {{"window", "#FFFFFF"}}}};
    // Luminance 127.5 rounds down: (299*128 + 587*127 + 114*128) / 1000 = 127.
    const Json highContrastMid = {{"highContrast", true}, {"sysColors", {{"window", "#807F80"}}}};
    const struct {
        const char *what;
        Json values;
        Json extra;
        bool dark;
    } rows[] = {
        {"light taskbar", {{"SystemUsesLightTheme", 1}}, Json::object(), false},
        {"dark taskbar", {{"SystemUsesLightTheme", 0}}, Json::object(), true},
        {"value missing", {{"AppsUseLightTheme", 1}}, Json::object(), true},
        {"key missing", nullptr, Json::object(), true},
        {"value of another type", {{"SystemUsesLightTheme", "1"}}, Json::object(), true},
        {"high contrast, black window, light taskbar", {{"SystemUsesLightTheme", 1}}, highContrastBlack, true},
        {"high contrast, white window, dark taskbar", {{"SystemUsesLightTheme", 0}}, highContrastWhite, false},
        {"high contrast, luminance just below 128", {{"SystemUsesLightTheme", 1}}, highContrastMid, true},
    };
    for (const auto &row : rows) {
        ScopedMachine machine(machineWith(row.values, row.extra));
        EXPECT_EQ(taskbarIsDark(), row.dark) << row.what;
    }
}

TEST(TaskbarTheme, TheAppsSchemeIsUnknownUnlessTheValueIsReadable)
{
    const struct {
        Json values;
        int scheme;
    } rows[] = {
        {{{"AppsUseLightTheme", 0}}, 2},   {{{"AppsUseLightTheme", 1}}, 1},    {{{"AppsUseLightTheme", 7}}, 1},
        {{{"AppsUseLightTheme", "0"}}, 0}, {{{"SystemUsesLightTheme", 0}}, 0}, {nullptr, 0},
    };
    for (const auto &row : rows) {
        ScopedMachine machine(machineWith(row.values));
        EXPECT_EQ(appsColorScheme(), row.scheme) << row.values.dump();
    }
}

TEST(TaskbarTheme, EveryLiveOwnerIsCalledAfterAChange)
{
    startUiTestProcess();
    ScopedMachine machine(machineWith({{"SystemUsesLightTheme", 0}}));
    int first = 0;
    int second = 0;
    auto one = std::make_unique<QObject>();
    auto two = std::make_unique<QObject>();
    watchTaskbarTheme(one.get(), [&] { ++first; });
    watchTaskbarTheme(two.get(), [&] { ++second; });
    watchTaskbarTheme(nullptr, [&] { ++first; });
    setSystemLight(machine, 1);
    EXPECT_TRUE(waitFor([&] { return first == 1 && second == 1; }));
    spin(200);
    EXPECT_EQ(first, 1) << "one change, one call";
    EXPECT_TRUE(taskbarIsDark() == false);

    // The watch is armed again after each change; an owner that has gone is not called.
    two.reset();
    setSystemLight(machine, 0);
    EXPECT_TRUE(waitFor([&] { return first == 2; }));
    spin(200);
    EXPECT_EQ(second, 1);
}

TEST(TaskbarTheme, AWatchArmsWithoutTheThreadAgnosticFlagWhereItIsRefused)
{
    startUiTestProcess();
    ScopedMachine machine(machineWith({{"SystemUsesLightTheme", 0}}));
    machine.setFault("REG_NOTIFY_THREAD_AGNOSTIC", Json::object());
    int calls = 0;
    QObject owner;
    watchTaskbarTheme(&owner, [&] { ++calls; });
    setSystemLight(machine, 1);
    EXPECT_TRUE(waitFor([&] { return calls == 1; }));
    setSystemLight(machine, 0);
    EXPECT_TRUE(waitFor([&] { return calls == 2; })) << "re-armed the same way";
}

TEST(TaskbarTheme, AWatchThatCannotBeSetUpIsSilent)
{
    startUiTestProcess();
    const struct {
        const char *what;
        const char *api;
    } rows[] = {{"key will not open", "RegOpenKeyExW"},
                {"no event", "CreateEventW"},
                {"arming refused", "RegNotifyChangeKeyValue"}};
    for (const auto &row : rows) {
        ScopedMachine machine(machineWith({{"SystemUsesLightTheme", 0}}));
        machine.setFault(row.api, Json::object());
        int calls = 0;
        QObject owner;
        watchTaskbarTheme(&owner, [&] { ++calls; });
        machine.edit([](Json &m) { m["faults"] = Json::object(); });
        setSystemLight(machine, 1);
        spin(300);
        EXPECT_EQ(calls, 0) << row.what;
    }
}

} // namespace
