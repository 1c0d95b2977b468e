// The shell's accent ramp read from the simulated registry, and its fallback.
#include "tray/ui/SkinDefs.h"
#include "tests/support/Emulation.h"

#include "tests/winshim/support/ScopedMachine.h"
#include "winshim/base/ShimControl.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

const QColor fallback(10, 20, 30);

// The seven ramp entries, lightest first, as red, green, blue and a fourth byte that means nothing.
const std::vector<int> ramp = {250, 240, 230, 7,   200, 190, 180, 99,  150, 140, 130, 0, 100, 90,
                               80,  200, 60,  50,  40,  1,   30,  20,  10,  255, 5,   4,  3, 77};

std::string machineWith(const std::string &value)
{
    return R"({"registry": {"HKCU\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Accent": {"AccentPalette": )" +
           value + "}}}";
}

std::string bytes(const std::vector<int> &values)
{
    std::string out = "[";
    for (size_t i = 0; i < values.size(); ++i)
        out += (i ? "," : "") + std::to_string(values[i]);
    return out + "]";
}

std::vector<int> withLength(size_t length)
{
    std::vector<int> values = ramp;
    while (values.size() < length)
        values.push_back(values[values.size() - 4]);
    values.resize(length);
    return values;
}

void expectFallback(const SkinDefs::AccentPalette &palette, const QColor &base)
{
    EXPECT_FALSE(palette.fromShell);
    for (const QColor &color : {palette.accent, palette.light1, palette.light2, palette.light3, palette.dark1,
                                palette.dark2, palette.dark3})
        EXPECT_EQ(color, base);
}

TEST(AccentPalette, AnOrderedRampIsMappedAndOpaque)
{
    for (size_t length : {28u, 32u, 64u}) {
        SCOPED_TRACE(length);
        ScopedMachine machine(machineWith(bytes(withLength(length))));
        const SkinDefs::AccentPalette palette = SkinDefs::accentPalette(fallback);
        EXPECT_TRUE(palette.fromShell);
        EXPECT_EQ(palette.light3, QColor(250, 240, 230, 255));
        EXPECT_EQ(palette.light2, QColor(200, 190, 180, 255));
        EXPECT_EQ(palette.light1, QColor(150, 140, 130, 255));
        EXPECT_EQ(palette.accent, QColor(100, 90, 80, 255));
        EXPECT_EQ(palette.dark1, QColor(60, 50, 40, 255));
        EXPECT_EQ(palette.dark2, QColor(30, 20, 10, 255));
        EXPECT_EQ(palette.dark3, QColor(5, 4, 3, 255));
    }
}

TEST(AccentPalette, EqualNeighboursAreStillARamp)
{
    std::vector<int> values = ramp;
    for (int i = 0; i < 3; ++i)
        values[20 + i] = values[16 + i];
    ScopedMachine machine(machineWith(bytes(values)));
    EXPECT_TRUE(SkinDefs::accentPalette(fallback).fromShell);
}

TEST(AccentPalette, AnythingElseGivesTheFallback)
{
    std::vector<int> rising = ramp;
    rising[20] = 150; // entry 5 lighter than entry 4
    const std::string cases[] = {
        machineWith(bytes(withLength(27))),
        machineWith(bytes(withLength(65))),
        machineWith("4278190080"),
        machineWith("\"#FF8800\""),
        machineWith(bytes(rising)),
        R"({"registry": {}})",
    };
    for (const std::string &json : cases) {
        SCOPED_TRACE(json);
        ScopedMachine machine(json);
        expectFallback(SkinDefs::accentPalette(fallback), fallback);
    }
}

[[noreturn]] void oldWindowsCase()
{
    winshim::setWindowsBuild(9600);
    bool ok = true;
    {
        ScopedMachine missing(R"({"registry": {}})");
        const SkinDefs::AccentPalette palette = SkinDefs::accentPalette(fallback);
        ok = !palette.fromShell && palette.accent == QColor(255, 136, 0) && palette.dark3 == QColor(255, 136, 0) &&
             palette.light3 == QColor(255, 136, 0);
    }
    {
        ScopedMachine valid(machineWith(bytes(ramp)));
        ok = ok && SkinDefs::accentPalette(fallback).fromShell;
    }
    if (!ok)
        std::fprintf(stderr, "FAILED: build 9600\n");
    std::_Exit(ok ? 0 : 1);
}

TEST(AccentPalette, BeforeBuild10240TheFallbackIsOrange)
{
    SKIP_UNDER_EMULATION("each case runs in a fresh copy of the test program");
    // The build is learned once per process: this case starts a fresh one.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(oldWindowsCase(), ::testing::ExitedWithCode(0), "");
}

} // namespace
