// "--icons=": the mode or the forced families it sets, as the log, the outline URLs and the report
// see them. On this machine neither icon font is installed, so every codepoint takes its outline.
#include "tray/ui/Glyphs.h"
#include "tests/support/Emulation.h"
#include "tray/ui/IconMode.h"
#include "tray/ui/SkinDefs.h"

#include "tests/tray/ui/support/UiTestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

namespace {

// Joined in front of the expected message, so recordsEndingWith must match this column text, its
// run of spaces included, as well as the message itself.
const QString infoPrefix = QStringLiteral(" I glyph      ");

// Ends the child process of a death test. std::_Exit skips static destructors and atexit handlers,
// and the exit code alone carries the verdict: 0 for a pass, 1 for a failure. The text goes to
// stderr, which is unbuffered, so it is not lost.
[[noreturn]] void finish(bool ok, const QString &what)
{
    if (!ok)
        std::fprintf(stderr, "FAILED: %s\n", qPrintable(what));
    std::_Exit(ok ? 0 : 1);
}

// Lists each codepoint once, in order of first use. It reads one UTF-16 unit per glyph, so every
// glyph string must be non-empty.
QList<uint32_t> skinCodepoints(const SkinDefs::Definition &definition)
{
    QList<uint32_t> codepoints;
    for (const QString &glyph : definition.glyphs)
        if (!codepoints.contains(glyph.at(0).unicode()))
            codepoints << glyph.at(0).unicode();
    return codepoints;
}

struct Row {
    const char *value;
    const char *logLine; // null: nothing logged
    const char *report;
};

// Body of one row, run in the child of EXPECT_EXIT. It cannot use EXPECT macros to reach the
// parent, so it folds all its checks into one bool for finish.
[[noreturn]] void runRow(const Row &row)
{
    startUiTestProcess();
    // The choice comes before the families are read and before the first glyph call, so everything
    // below sees it.
    chooseIconMode(QString::fromUtf8(row.value));
    const QStringList fonts = SkinDefs::winui().iconFonts;
    const QList<uint32_t> codepoints = skinCodepoints(SkinDefs::winui());
    const QString report = Glyphs::reportGlyphs(fonts, codepoints);
    const QString url = Glyphs::glyphUrl(fonts, 0xE713, Qt::white);
    const int logged = row.logLine ? recordsEndingWith(infoPrefix + QString::fromUtf8(row.logLine)) : 0;
    // Counts glyph records whatever they say, which catches an unexpected second message and
    // proves silence for rows without a log line.
    const int glyphRecords = logRecords().filter(QStringLiteral(" glyph ")).size();
    // An empty family list must give "pictures" and no URL in every mode. The record count was
    // taken above, so these extra calls cannot change it.
    const bool ok = codepoints.size() == 23 && report == QString::fromUtf8(row.report) &&
                    url == QStringLiteral("image://glyph/E713/ffffffff") &&
                    Glyphs::reportGlyphs({}, codepoints) == QStringLiteral("pictures") &&
                    Glyphs::glyphUrl({}, 0xE713, Qt::white).isEmpty() && glyphRecords == (row.logLine ? 1 : 0) &&
                    logged == (row.logLine ? 1 : 0);
    finish(ok, report + QLatin1Char('|') + url + QLatin1Char('|') + logRecords().join(QLatin1Char('|')));
}

TEST(IconMode, EachValueSetsItsModeOrItsFamilies)
{
    SKIP_UNDER_EMULATION("each case runs in a fresh copy of the test program");
    // The threadsafe style runs the test program again for each child, so no mode or cached family
    // carries over from another case.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const char *segoe = "mode=auto font=none of Segoe Fluent Icons/Segoe MDL2 Assets codepoints=23 unavailable=23 "
                        "traced=23 tofu=0";
    // Only lower-case "auto" is the keyword; "Auto" is taken as a family name. Empty entries and
    // outer spaces vanish, so "A,,B" and " A , B " agree. DejaVu Sans is found, yet it draws none
    // of the 23 codepoints, so all are still traced.
    const Row rows[] = {
        {"auto", nullptr, segoe},
        {"", nullptr, segoe},
        {"font", "forced to the font by --icons",
         "mode=font font=none of Segoe Fluent Icons/Segoe MDL2 Assets codepoints=23 unavailable=23 traced=23 tofu=0"},
        {"traced", "forced to traced outlines by --icons",
         "mode=traced font=none of Segoe Fluent Icons/Segoe MDL2 Assets codepoints=23 unavailable=23 traced=23 "
         "tofu=0"},
        {"Auto", "pretending the only icon font here is Auto",
         "mode=auto font=none of Auto codepoints=23 unavailable=23 traced=23 tofu=0"},
        {"A,,B", "pretending the only icon font here is A, B",
         "mode=auto font=none of A/B codepoints=23 unavailable=23 traced=23 tofu=0"},
        {" A , B ", "pretending the only icon font here is A, B",
         "mode=auto font=none of A/B codepoints=23 unavailable=23 traced=23 tofu=0"},
        {"Nope,DejaVu Sans", "pretending the only icon font here is Nope, DejaVu Sans",
         "mode=auto font=DejaVu Sans codepoints=23 unavailable=23 traced=23 tofu=0"},
    };
    for (const Row &row : rows)
        EXPECT_EXIT(runRow(row), ::testing::ExitedWithCode(0), "") << '"' << row.value << '"';
}

// The three codepoints cover the three outcomes: 0x41 is drawn by the font, 0xE713 has only an
// outline, and 0xE000 has neither. That gives unavailable=2, split into traced=1 and tofu=1.
[[noreturn]] void tracedAndFontCases()
{
    startUiTestProcess();
    chooseIconMode(QStringLiteral("traced"));
    const QStringList dejavu = {QStringLiteral("DejaVu Sans")};
    // The family draws "A", but traced mode still asks for an outline, and there is none for it.
    const bool ok = Glyphs::iconFontFor(dejavu, 0x41) == dejavu.first() && Glyphs::glyphUrl(dejavu, 0x41, Qt::red).isEmpty() &&
                    Glyphs::glyphUrl(dejavu, 0xE713, Qt::red) == QStringLiteral("image://glyph/E713/ffff0000") &&
                    Glyphs::reportGlyphs(dejavu, {0x41, 0xE713, 0xE000}) ==
                        QStringLiteral("mode=traced font=DejaVu Sans codepoints=3 unavailable=2 traced=1 tofu=1");
    finish(ok, Glyphs::reportGlyphs(dejavu, {0x41, 0xE713, 0xE000}));
}

TEST(IconMode, TracedAsksForAnOutlineEvenWhereTheFontDraws)
{
    SKIP_UNDER_EMULATION("each case runs in a fresh copy of the test program");
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(tracedAndFontCases(), ::testing::ExitedWithCode(0), "");
}

// The order of calls matters, because the first question about a codepoint fixes its answer.
[[noreturn]] void cacheCase()
{
    startUiTestProcess();
    const QStringList dejavu = {QStringLiteral("DejaVu Sans")};
    const bool drawnFirst = Glyphs::iconFontFor(dejavu, 0x41) == dejavu.first();
    // Asking for another family still gives DejaVu Sans: the answer is kept by codepoint, not by
    // family list.
    const bool keptAfter = Glyphs::iconFontFor({QStringLiteral("Nope")}, 0x41) == dejavu.first();
    // A miss is kept too. 0x42 is first asked of a family that does not exist, so DejaVu Sans is
    // not found for it afterwards.
    const bool missingKept = Glyphs::iconFontFor({QStringLiteral("Nope")}, 0x42).isEmpty() &&
                             Glyphs::iconFontFor(dejavu, 0x42).isEmpty();
    // A family that is not installed must give an invalid font, not a substitute, while a
    // difference in case is still accepted.
    const bool substituteRefused = !Glyphs::loadIconFont(QStringLiteral("Segoe MDL2 Assets")).isValid() &&
                                   Glyphs::loadIconFont(QStringLiteral("dejavu sans")).isValid();
    finish(drawnFirst && keptAfter && missingKept && substituteRefused, "family cache");
}

TEST(IconMode, TheFamilyCacheKeepsItsFirstAnswer)
{
    SKIP_UNDER_EMULATION("each case runs in a fresh copy of the test program");
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(cacheCase(), ::testing::ExitedWithCode(0), "");
}

TEST(IconMode, UsageIsThreeLines)
{
    const QString usage = iconModeUsage();
    // The text ends with a newline, so three newlines mean three complete lines.
    EXPECT_EQ(usage.count(QLatin1Char('\n')), 3);
    EXPECT_TRUE(usage.startsWith(QStringLiteral("  --icons=WHICH      auto (default), font, traced, or a font family")));
    EXPECT_TRUE(usage.endsWith(QStringLiteral("or as the named family would\n")));
}

} // namespace
