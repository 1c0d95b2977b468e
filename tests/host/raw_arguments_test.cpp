/*
 * Checks the command-line parsers against short lines of words, which args turns into the list a
 * real start would have. Most tests walk a table: each row gets a fresh ServerConfig, one parser
 * fills it, and the fields are compared, so a row without the flag shows the config's own default
 * and a row with the bare flag shows what the flag alone means. The lookup helpers come first,
 * then the parsers built around flags, and last the warnings on stderr and the words that no
 * option takes.
 */
#include "server/base/ServerConfig.h"
#include "server/host/RawArguments.h"

#include <gtest/gtest.h>

#include <functional>

using namespace Vymora;

namespace {

// Entry 0 is the program name, so the first word of line has index 1. Repeated spaces add no
// entries, and an empty line gives a list of one.
QStringList args(const char *line)
{
    QStringList list{QStringLiteral("VymoraServer")};
    list << QString::fromLatin1(line).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    return list;
}

// One line and the two numbers expected from it. The keyswap table leaves second unchecked, and
// the force-format table reads it as a bool.
struct PairCase {
    const char *line;
    int first;
    int second;
};

} // namespace

TEST(RawArgumentsTest, FindOptionPrefersTheShortFormAndNeedsWholeEntries)
{
    // -n is entry 3, after the program, --night-mode and 20. It wins although the long form stands
    // earlier.
    EXPECT_EQ(findOption(args("--night-mode 20 -n 30"), "-n", "--night-mode"), 3);
    EXPECT_EQ(findOption(args("--night-mode 20"), "-n", "--night-mode"), 1);
    // Neither -nx nor --night-mode=5 equals a form as a whole, so the result is -1.
    EXPECT_EQ(findOption(args("-nx --night-mode=5"), "-n", "--night-mode"), -1);
    // Here the long form at 1 is returned although the short form is present at 2, where
    // findOption would give 2.
    EXPECT_EQ(findEitherForm(args("--resize -R"), "-R", "--resize"), 1);
}

TEST(RawArgumentsTest, NextValueSkipsOptionsAndTheEnd)
{
    // The index is that of the flag and the answer is the entry after it. After 1 comes h; after 3
    // comes -x, an option and so no value; 4 is the last entry. An index of -1, findOption's
    // answer for a missing flag, also gives an empty string, so the two calls can be chained
    // without a check.
    const QStringList list = args("-r h -b -x");
    EXPECT_EQ(nextValueArgument(list, 1), "h");
    EXPECT_EQ(nextValueArgument(list, 3), "");
    EXPECT_EQ(nextValueArgument(list, 4), "");
    EXPECT_EQ(nextValueArgument(list, -1), "");
}

TEST(RawArgumentsTest, IntAfterFlagReadsOneOrTwoValuesInRange)
{
    // One good value fills both numbers. A second value that is missing, out of range or not a
    // number leaves the first in both, as in "-f 50 5000". A bad first value leaves both as they
    // were, even when a good one follows, as in "-f 0 40".
    const PairCase cases[] = {
        {"-f 100 50", 100, 50}, {"-f 50 -d", 50, 50}, {"-f 50 5000", 50, 50},
        {"-f 50 x", 50, 50},    {"-f", 7, 8},         {"-f 0 40", 7, 8},
        {"-f abc", 7, 8},       {"-f 1001", 7, 8},
    };
    for (const PairCase &c : cases) {
        // The starting values differ from each other and from the values in the rows, so an
        // untouched number can be told from a written one.
        int first = 7;
        int second = 8;
        intAfterFlag(args(c.line), 1, first, second, 1, 1000, "fine scrolling");
        EXPECT_EQ(first, c.first) << c.line;
        EXPECT_EQ(second, c.second) << c.line;
    }
    int first = 7;
    int second = 8;
    // A missing flag, index -1, returns false and changes nothing even though the list holds a
    // usable 5.
    EXPECT_FALSE(intAfterFlag(args("-f 5"), -1, first, second, 1, 10, "fine scrolling"));
    EXPECT_EQ(first, 7);
}

TEST(RawArgumentsTest, ScrollAmountsAndCursorBox)
{
    // The border does not copy the size as the second scroll amount does: "-c 5" gives 5 and 1. A
    // border of 60 is over its limit of 50 and becomes 1 while the size 5 stays.
    const PairCase cursor[] = {{"-c 25 1", 25, 1}, {"-c 5", 5, 1}, {"-c", 3, 1}, {"-c 0", 3, 1},
                               {"-c 5 60", 5, 1},  {"-c 5 50", 5, 50}};
    for (const PairCase &c : cursor) {
        ServerConfig config;
        parseVirtualCursor(args(c.line), config);
        EXPECT_EQ(config.virtualCursorSize, c.first) << c.line;
        EXPECT_EQ(config.virtualCursorBorder, c.second) << c.line;
    }
    // The bare flag means 30 for both directions, and an option after the first value ends the
    // reading.
    const PairCase fine[] = {{"-f 100 50", 100, 50}, {"-f", 30, 30}, {"-f 50 -d", 50, 50}};
    for (const PairCase &c : fine) {
        ServerConfig config;
        parseFineScrolling(args(c.line), config);
        EXPECT_EQ(config.fineScrollVertical, c.first) << c.line;
        EXPECT_EQ(config.fineScrollHorizontal, c.second) << c.line;
    }
    // Without -w both directions are 3, but a bare -w makes them 1. "-w 101" is over the limit of
    // 100 and counts as the bare flag.
    const PairCase wheel[] = {{"", 3, 3}, {"-w", 1, 1}, {"-w 3 5", 3, 5}, {"-w 5", 5, 5}, {"-w 101", 1, 1}};
    for (const PairCase &c : wheel) {
        ServerConfig config;
        parseWheelLines(args(c.line), config);
        EXPECT_EQ(config.wheelLinesVertical, c.first) << c.line;
        EXPECT_EQ(config.wheelLinesHorizontal, c.second) << c.line;
    }
}

TEST(RawArgumentsTest, WordsAfterFlags)
{
    struct Case {
        const char *line;
        bool vertical;
        bool horizontal;
    };
    // A bare -r reverses the vertical direction. Letters replace that choice instead of adding to
    // it, so "-r h" leaves vertical off; their order and case do not matter.
    const Case reverse[] = {{"", false, false}, {"-r", true, false},   {"-r h", false, true},
                            {"-r V", true, false}, {"-r hv", true, true}, {"-r vh -x", true, true},
                            {"-r -x", true, false}};
    for (const Case &c : reverse) {
        ServerConfig config;
        parseReverseScroll(args(c.line), config);
        EXPECT_EQ(config.reverseScrollVertical, c.vertical) << c.line;
        EXPECT_EQ(config.reverseScrollHorizontal, c.horizontal) << c.line;
    }

    struct Gray {
        const char *line;
        bool red, green, blue;
    };
    // A bare -g turns all three colours on, while letters pick just those named. Reading ends at
    // the first word that is no colour, so in "-g x r" the r is never reached and the flag counts
    // as bare.
    const Gray gray[] = {{"-g", true, true, true}, {"-g g b", false, true, true}, {"-g x r", true, true, true},
                         {"-g R -x", true, false, false}};
    for (const Gray &c : gray) {
        ServerConfig config;
        parseGrayMode(args(c.line), config);
        EXPECT_EQ(config.grayRed, c.red) << c.line;
        EXPECT_EQ(config.grayGreen, c.green) << c.line;
        EXPECT_EQ(config.grayBlue, c.blue) << c.line;
    }

    // No flag means 1 and the bare flag 0; ! and @ select 2 and 3 after either form of the option.
    const PairCase keyswap[] = {{"", 1, 0}, {"-k", 0, 0}, {"-k !", 2, 0}, {"--no-swap-meta-alt @", 3, 0}};
    for (const PairCase &c : keyswap) {
        ServerConfig config;
        parseKeyswap(args(c.line), config);
        EXPECT_EQ(config.keyswapMode, c.first) << c.line;
    }
    // @ keeps the format that ! selects, 2, and turns dithering on as well.
    const PairCase force[] = {{"", 0, 0}, {"-Q", 1, 0}, {"-Q !", 2, 0}, {"-Q @", 2, 1}};
    for (const PairCase &c : force) {
        ServerConfig config;
        parseForceFormat(args(c.line), config);
        EXPECT_EQ(config.forceFormat, c.first) << c.line;
        EXPECT_EQ(config.forceFormatDither, c.second != 0) << c.line;
    }
}

TEST(RawArgumentsTest, CursorAndHyperJpgSwitches)
{
    struct Case {
        const char *line;
        bool pipeline, rich, broadcast;
    };
    // The bare flag turns everything off, including the broadcast that is on by default. With !
    // the pipeline and broadcast stay on and the rich cursor is added.
    const Case cursor[] = {{"", true, false, true}, {"-b", false, false, false}, {"-b !", true, true, true}};
    for (const Case &c : cursor) {
        ServerConfig config;
        parseLocalCursor(args(c.line), config);
        EXPECT_EQ(config.cursorPipeline, c.pipeline) << c.line;
        EXPECT_EQ(config.richCursorOnly, c.rich) << c.line;
        EXPECT_EQ(config.cursorPositionBroadcast, c.broadcast) << c.line;
    }
    // The struct is reused: pipeline holds the expected hyperJpg and rich the expected
    // hyperJpgDebug, while broadcast is not compared.
    const Case hyper[] = {{"", true, false, false}, {"-y", false, false, false}, {"-y !", true, true, false}};
    for (const Case &c : hyper) {
        ServerConfig config;
        parseHyperJpg(args(c.line), config);
        EXPECT_EQ(config.hyperJpg, c.pipeline) << c.line;
        EXPECT_EQ(config.hyperJpgDebug, c.rich) << c.line;
    }
}

TEST(RawArgumentsTest, JpegQualityAndChromaChecks)
{
    struct Case {
        const char *line;
        bool ok;
        int quality;
        int threshold;
        bool use420;
    };
    // A threshold of -1 means that no -s was given, and a bare -s gives 0. A value that is present
    // but unusable fails the parse instead of falling back. The last row shows that a failed parse
    // can leave part of its work behind: chroma420 is already set by the ! when the 0 is rejected.
    const Case cases[] = {
        {"", true, 0, -1, false},        {"-j 80", true, 80, -1, false},   {"-j 0", false, 0, -1, false},
        {"-j", false, 0, -1, false},     {"-s", true, 0, 0, false},        {"-s !", true, 0, 0, true},
        {"-s ! 80", true, 0, 80, true},  {"-s 80 -x", true, 0, 80, false}, {"-s -x", true, 0, 0, false},
        {"-s abc", false, 0, -1, false}, {"-s ! 0", false, 0, -1, true},
    };
    for (const Case &c : cases) {
        ServerConfig config;
        // The chroma parser runs only after the quality parser has succeeded, so a bad -j leaves
        // the chroma fields at their defaults.
        const bool ok = parseJpegQuality(args(c.line), config) && parseChromaSubsampling(args(c.line), config);
        EXPECT_EQ(ok, c.ok) << c.line;
        EXPECT_EQ(config.jpegQuality, c.quality) << c.line;
        EXPECT_EQ(config.chromaThreshold, c.threshold) << c.line;
        EXPECT_EQ(config.chroma420, c.use420) << c.line;
    }
}

TEST(RawArgumentsTest, NightModeFallsBackTo50)
{
    // A missing value, a 0 and a word that is no number all give 50, without a failure result.
    EXPECT_EQ(parseNightMode(args("-n")), 50);
    EXPECT_EQ(parseNightMode(args("-n 64")), 64);
    EXPECT_EQ(parseNightMode(args("-n 0")), 50);
    EXPECT_EQ(parseNightMode(args("-n dim")), 50);
}

TEST(RawArgumentsTest, FrameSizesAreReadAndBounded)
{
    struct Case {
        const char *line;
        bool ok;
        int width;
        int height;
        bool cursor;
    };
    // Two kinds of bad size differ. One that cannot be used, such as "0 900" or a width alone, is
    // replaced by 1584x1184 and the parse succeeds. One that is too large fails and leaves 0x0. A
    // side may be at most 16384 and the area is bounded too: 16384x4096 is 67108864 pixels and
    // passes, while 8193x8192 is 67117056 and fails although both sides are allowed.
    const Case resize[] = {
        {"-R", true, 1584, 1184, false},          {"-R 1584 1184 !", true, 1584, 1184, true},
        {"-R 0 900", true, 1584, 1184, false},    {"-R 1920 -x", true, 1584, 1184, false},
        {"--resize 800 600", true, 800, 600, false}, {"-R 16384 4096", true, 16384, 4096, false},
        {"-R 16385 10", false, 0, 0, false},      {"-R 8193 8192", false, 0, 0, false},
        {"-R 100000 100000", false, 0, 0, false},
    };
    for (const Case &c : resize) {
        ServerConfig config;
        EXPECT_EQ(parseResize(args(c.line), config), c.ok) << c.line;
        EXPECT_EQ(config.resize.load().width, c.width) << c.line;
        EXPECT_EQ(config.resize.load().height, c.height) << c.line;
        EXPECT_EQ(config.resizeCursor, c.cursor) << c.line;
    }
    // The separator is a lower-case x between exactly two numbers; other shapes, and a zero side,
    // fall back to 800x600. A size that is too large fails, yet testPattern is still set and the
    // default size stays. The cursor column is not compared here.
    const Case pattern[] = {
        {"-T", true, 800, 600, false},           {"-T 1920x1080", true, 1920, 1080, false},
        {"-T 1920X1080", true, 800, 600, false}, {"-T 1920x1080x2", true, 800, 600, false},
        {"-T 0x10", true, 800, 600, false},      {"-T 100000x100000", false, 800, 600, false},
        {"-T 16385x1", false, 800, 600, false},
    };
    for (const Case &c : pattern) {
        ServerConfig config;
        EXPECT_EQ(parseTestPattern(args(c.line), config), c.ok) << c.line;
        EXPECT_TRUE(config.testPattern) << c.line;
        EXPECT_EQ(config.testPatternWidth, c.width) << c.line;
        EXPECT_EQ(config.testPatternHeight, c.height) << c.line;
    }
}

TEST(RawArgumentsTest, AValueGivenButUnusableWarnsWithTheDefaultTaken)
{
    // The wrappers give each parser a config of its own and drop the results of those that return
    // one, so a single table can hold them all.
    const auto cursor = [](const QStringList &list) {
        ServerConfig config;
        parseVirtualCursor(list, config);
    };
    const auto fine = [](const QStringList &list) {
        ServerConfig config;
        parseFineScrolling(list, config);
    };
    const auto wheel = [](const QStringList &list) {
        ServerConfig config;
        parseWheelLines(list, config);
    };
    const auto resize = [](const QStringList &list) {
        ServerConfig config;
        parseResize(list, config);
    };
    const auto pattern = [](const QStringList &list) {
        ServerConfig config;
        parseTestPattern(list, config);
    };
    // An empty warning marks a row that must stay silent: a following option such as -x is no
    // value, so nothing unusable was given. For "-f 50 x" the warning names 50, since the second
    // amount takes the first one and not the default of 30.
    const struct {
        const char *line;
        std::function<void(const QStringList &)> parse;
        const char *warning;
    } cases[] = {
        {"-c 0", cursor, "Invalid virtual cursor size: 0 (must be 1-100), using 3\n"},
        {"-c 5 60", cursor, "Invalid virtual cursor border: 60 (must be 1-50), using 1\n"},
        {"-c 5 -x", cursor, ""},
        {"-c", cursor, ""},
        {"-f 1001", fine, "Invalid fine scrolling value: 1001 (must be 1-1000), using 30\n"},
        {"-f 50 x", fine, "Invalid fine scrolling value: x (must be 1-1000), using 50\n"},
        {"-f 50 -d", fine, ""},
        {"-w 0", wheel, "Invalid wheel lines: 0 (must be 1-100), using 1\n"},
        {"-R a b", resize, "Invalid resize size: a b, using 1584x1184\n"},
        {"-R 1920 -x", resize, "Invalid resize size: 1920 (needs a width and a height), using 1584x1184\n"},
        {"-T 0x0", pattern, "Invalid test pattern size: 0x0, using 800x600\n"},
        {"-T axb", pattern, "Invalid test pattern size: axb, using 800x600\n"},
        {"-T -z", pattern, ""},
        {"-T 1920x1080", pattern, ""},
    };
    for (const auto &c : cases) {
        // The capture is compared as a whole, so a second warning line in a row would fail it too.
        testing::internal::CaptureStderr();
        c.parse(args(c.line));
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.warning) << c.line;
    }
}

TEST(RawArgumentsTest, WordsNoOptionTakesAreStray)
{
    // A word in the place of a value counts as taken even when its parser cannot use it, as the
    // 900 after -R or the y after -k. Words past what an option takes are stray: -c takes two, so
    // the 7 is left over, and in "-g r g b x y" the x still belongs to -g but y does not. -b and
    // -y take ! and leave other words, -i takes none, and -- is not itself reported.
    const struct {
        const char *line;
        QStringList stray;
    } cases[] = {
        {"-c 25 2 -g g b -f 100 50 -w 3 5 -r h -n 64 -k ! -Q @ -b ! -y ! -s ! 80 -j 80 -R 1584 1184 ! -T 9x9", {}},
        {"-p 5901 --capture dda --ipc name --usb-debug 2 --port=7 -s 80", {}},
        {"-g r x -R 900 -k y -n 0", {}},
        {"stray", {"stray"}},
        {"-c 25 2 7", {"7"}},
        {"-b on -y off", {"on", "off"}},
        {"-s ! 80 90", {"90"}},
        {"-R 1920 1080 x", {"x"}},
        {"-g r g b x y", {"y"}},
        {"-i word -p 5901 other", {"word", "other"}},
        {"-T -- a b", {"a", "b"}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(strayWords(args(c.line)), c.stray) << c.line;
}
