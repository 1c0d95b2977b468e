// The two built-in skin definitions: their shape, the build-dependent metrics, lookup and fonts.
#include "tray/ui/SkinDefs.h"
#include "tests/support/Emulation.h"

#include "winshim/base/ShimControl.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

namespace {

[[noreturn]] void finish(bool ok, const char *what)
{
    if (!ok)
        std::fprintf(stderr, "FAILED: %s\n", what);
    std::_Exit(ok ? 0 : 1);
}

TEST(SkinDefs, EveryTableHasItsCountOfTokens)
{
    struct Case {
        const SkinDefs::Definition &definition;
        int dark, light, metrics, type, motion, glyphs, words;
    };
    const Case cases[] = {
        {SkinDefs::mac(), 49, 0, 117, 8, 2, 8, 8},
        {SkinDefs::winui(), 49, 49, 117, 8, 2, 25, 8},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.definition.name.toStdString());
        EXPECT_EQ(c.definition.darkColors.size(), c.dark);
        EXPECT_EQ(c.definition.lightColors.size(), c.light);
        EXPECT_EQ(c.definition.metrics.size(), c.metrics);
        EXPECT_EQ(c.definition.type.size(), c.type);
        EXPECT_EQ(c.definition.motion.size(), c.motion);
        EXPECT_EQ(c.definition.glyphs.size(), c.glyphs);
        EXPECT_EQ(c.definition.words.size(), c.words);
    }
    EXPECT_EQ(SkinDefs::winui().darkColors.keys(), SkinDefs::winui().lightColors.keys());
    EXPECT_EQ(SkinDefs::mac().darkColors.keys(), SkinDefs::winui().darkColors.keys());
    EXPECT_EQ(SkinDefs::mac().metrics.keys(), SkinDefs::winui().metrics.keys());
}

TEST(SkinDefs, ScalarFieldsSayWhatEachLanguageIs)
{
    const SkinDefs::Definition &mac = SkinDefs::mac();
    const SkinDefs::Definition &winui = SkinDefs::winui();
    EXPECT_EQ(mac.title, QStringLiteral("macOS"));
    EXPECT_EQ(mac.family, SkinDefs::Family::mac);
    EXPECT_TRUE(mac.style.isEmpty());
    EXPECT_EQ(mac.material, 0);
    EXPECT_FALSE(mac.followsDesktop);
    EXPECT_TRUE(mac.iconFonts.isEmpty());
    EXPECT_EQ(winui.title, QStringLiteral("Windows 11"));
    EXPECT_EQ(winui.family, SkinDefs::Family::winui);
    EXPECT_EQ(winui.style, QStringLiteral("FluentWinUI3"));
    EXPECT_EQ(winui.material, 2);
    EXPECT_TRUE(winui.followsDesktop);
    EXPECT_EQ(winui.iconFonts, QStringList({QStringLiteral("Segoe Fluent Icons"), QStringLiteral("Segoe MDL2 Assets")}));
}

TEST(SkinDefs, SampledValuesKeepTheirNotation)
{
    const SkinDefs::Definition &mac = SkinDefs::mac();
    const SkinDefs::Definition &winui = SkinDefs::winui();
    EXPECT_EQ(mac.darkColors.value(QStringLiteral("surface")), QColor(30, 30, 32, 255));
    EXPECT_EQ(mac.darkColors.value(QStringLiteral("surfaceBorder")), SkinDefs::white(0.12));
    EXPECT_EQ(mac.darkColors.value(QStringLiteral("layer")), SkinDefs::black(0.2));
    EXPECT_EQ(winui.darkColors.value(QStringLiteral("tint")), QColor(0x20, 0x20, 0x20, 0xF2));
    EXPECT_EQ(winui.lightColors.value(QStringLiteral("accent")), QColor(0x00, 0x5F, 0xB8));
    EXPECT_EQ(winui.darkColors.value(QStringLiteral("footerFill")), QColor(0xFF, 0xFF, 0xFF, 0x08));
    EXPECT_EQ(winui.lightColors.value(QStringLiteral("footerFill")), QColor(0, 0, 0, 0x05));
    EXPECT_EQ(mac.metrics.value(QStringLiteral("switchNudgeRight")), -9);
    EXPECT_EQ(winui.metrics.value(QStringLiteral("choiceColumns")), 3);
    EXPECT_EQ(mac.metrics.value(QStringLiteral("lineTitle")), 0);
    EXPECT_EQ(winui.metrics.value(QStringLiteral("lineTitle")), 36);
    EXPECT_EQ(winui.motion.value(QStringLiteral("durationFast")), 83);
    EXPECT_EQ(winui.glyphs.value(QStringLiteral("startup")), QString(QChar(0xE7E8)));
    EXPECT_EQ(mac.glyphs.value(QStringLiteral("fit")), QStringLiteral("qrc:/ic_screen.png"));
    EXPECT_FALSE(mac.glyphs.contains(QStringLiteral("network")));
    EXPECT_EQ(mac.words.value(QStringLiteral("thisComputer")), QStringLiteral("This Mac"));
    EXPECT_EQ(winui.words.value(QStringLiteral("settingsApp")), QStringLiteral("Windows Settings"));
    const QFont h1 = mac.type.value(QStringLiteral("h1"));
    EXPECT_EQ(h1.families(), QStringList({QStringLiteral("Baskerville")}));
    EXPECT_EQ(h1.pixelSize(), 27);
    // QFont keeps spacing in 1/64 pixel.
    EXPECT_NEAR(h1.letterSpacing(), -1.96, 1.0 / 64);
    const QFont title = winui.type.value(QStringLiteral("title"));
    EXPECT_EQ(title.family(), QStringLiteral("Segoe UI Variable Display"));
    EXPECT_EQ(title.weight(), QFont::DemiBold);
}

void buildDependentMetrics(DWORD build, const QList<int> &expected)
{
    winshim::setWindowsBuild(build);
    const char *names[] = {"surfaceRadius", "surfaceBorderWidth", "captionHeight", "captionButton",
                           "captionGlyph",  "captionIcon",        "captionPad"};
    QList<int> got;
    for (const char *name : names)
        got << SkinDefs::winui().metrics.value(QString::fromLatin1(name));
    finish(got == expected && SkinDefs::winui().metrics.size() == 117, "build-dependent metrics");
}

TEST(SkinDefs, SevenWinuiMetricsShrinkBeforeBuild10240)
{
    SKIP_UNDER_EMULATION("each case runs in a fresh copy of the test program");
    // The definition and the build are learned once per process: each case starts a fresh one.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(buildDependentMetrics(10239, {0, 0, 0, 0, 0, 0, 0}), ::testing::ExitedWithCode(0), "");
    EXPECT_EXIT(buildDependentMetrics(10240, {8, 1, 32, 46, 10, 16, 16}), ::testing::ExitedWithCode(0), "");
}

TEST(SkinDefs, FindIsExactAndCaseSensitive)
{
    EXPECT_EQ(SkinDefs::find(QStringLiteral("mac")), &SkinDefs::mac());
    EXPECT_EQ(SkinDefs::find(QStringLiteral("winui")), &SkinDefs::winui());
    for (const char *name : {"Mac", "WINUI", "winui ", " mac", ""})
        EXPECT_EQ(SkinDefs::find(QString::fromLatin1(name)), nullptr) << '"' << name << '"';
    EXPECT_EQ(SkinDefs::names(), QStringList({QStringLiteral("mac"), QStringLiteral("winui")}));
    EXPECT_EQ(SkinDefs::defaultName(), QStringLiteral("winui"));
    EXPECT_EQ(SkinDefs::find(SkinDefs::defaultName()), &SkinDefs::winui());
}

TEST(SkinDefs, FontLeavesAnEmptyFamilyAndAZeroSpacingAlone)
{
    const QFont plain = SkinDefs::font({}, 13, 600, 0.0);
    EXPECT_TRUE(plain.family().isEmpty());
    EXPECT_TRUE(plain.families().isEmpty());
    EXPECT_EQ(plain.pixelSize(), 13);
    EXPECT_EQ(plain.weight(), QFont::DemiBold);
    EXPECT_FALSE(plain.resolveMask() & QFont::LetterSpacingResolved);
    const QFont spaced = SkinDefs::font({QStringLiteral("A"), QStringLiteral("B")}, 11, 500, 0.138);
    EXPECT_EQ(spaced.family(), QStringLiteral("A"));
    EXPECT_EQ(spaced.families(), QStringList({QStringLiteral("A"), QStringLiteral("B")}));
    EXPECT_TRUE(spaced.resolveMask() & QFont::LetterSpacingResolved);
    EXPECT_EQ(spaced.letterSpacingType(), QFont::AbsoluteSpacing);
    EXPECT_NEAR(spaced.letterSpacing(), 0.138, 1.0 / 64);
}

TEST(SkinDefs, WhiteAndBlackCarryTheirAlpha)
{
    EXPECT_EQ(SkinDefs::white(0.5), QColor::fromRgbF(1, 1, 1, 0.5f));
    EXPECT_NEAR(SkinDefs::black(0.25).alphaF(), 0.25, 1.0 / 65535);
}

} // namespace
