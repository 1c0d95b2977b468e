/*
 * Reads option values straight from the raw argument list, where the parser cannot help because it
 * knows options such as -c or -g as plain flags. A reader finds its option, looks at the words
 * that follow and writes the outcome to ServerConfig, or returns it. Some bad values are reported
 * and replaced by a default, while readers that return bool answer false to input they refuse.
 * strayWords then walks the same list and returns the words no option claims, counting them by the
 * rawOptions table, which has to match what the readers accept.
 */
#include "server/host/RawArguments.h"

#include "server/base/FrameLimits.h"
#include "server/base/ServerConfig.h"
#include "server/host/HostOutput.h"
#include "server/host/OptionTable.h"

#include <climits>

namespace Vymora {

namespace {

// Writes value only on success, so a caller's preset survives text that is no decimal number,
// overflows an int or is out of range.
bool intWithin(const QString &text, int min, int max, int &value)
{
    bool ok = false;
    const int parsed = text.toInt(&ok, 10);
    if (!ok || parsed < min || parsed > max)
        return false;
    value = parsed;
    return true;
}

bool positiveInt(const QString &text, int &value)
{
    return intWithin(text, 1, INT_MAX, value);
}

// Whatever starts with a dash counts as an option, so a negative number such as -5 is not a value.
// Both ends of the list are checked, so callers may pass an index beyond the last entry.
bool isValueEntry(const QStringList &list, int index)
{
    return index >= 0 && index < list.size() && !list.at(index).startsWith(QLatin1Char('-'));
}

// The side limit in the message comes from maxFrameSide, but the 8192x8192 area is written out and
// must follow frameSizeFits by hand.
bool sizeFits(const char *what, int width, int height)
{
    if (frameSizeFits(width, height))
        return true;
    printErrorLine(QStringLiteral("%1 %2x%3 is too large (at most %4 pixels a side and 8192x8192 in area)")
                       .arg(QLatin1String(what))
                       .arg(width)
                       .arg(height)
                       .arg(maxFrameSide));
    return false;
}

// A word after a flag that only takes the given marks: refused with one warning naming what is used.
void warnUnlessMark(const QStringList &list, int index, const QStringList &marks, const char *what,
                    const char *used)
{
    // A missing option has index -1, and index + 1 would then be the program's name, so that test
    // comes first. The word is lowered before the comparison, which lets "-r VH" pass and requires
    // the marks to be lower case.
    if (index < 0 || !isValueEntry(list, index + 1) || marks.contains(list.at(index + 1).toLower()))
        return;
    printErrorLine(QStringLiteral("Invalid %1: %2 (must be %3), using %4")
                       .arg(QLatin1String(what), list.at(index + 1), marks.join(QStringLiteral(" or ")),
                            QLatin1String(used)));
}

} // namespace

// The short form wins wherever it stands: in "--night-mode 30 -n 60" the index is that of -n. If a
// form is repeated, its first place counts. An empty short form means the option has none.
int findOption(const QStringList &list, const QString &shortForm, const QString &longForm)
{
    const int index = shortForm.isEmpty() ? -1 : int(list.indexOf(shortForm));
    return index >= 0 ? index : int(list.indexOf(longForm));
}

// Unlike findOption, the form that comes first wins: "--resize 800 600 -R 640 480" gives the index
// of --resize.
int findEitherForm(const QStringList &list, const QString &shortForm, const QString &longForm)
{
    for (int i = 0; i < list.size(); ++i) {
        if (list.at(i) == shortForm || list.at(i) == longForm)
            return i;
    }
    return -1;
}

// Empty both when the option is missing and when no value follows it, so a caller that must tell
// these apart checks the index as well.
QString nextValueArgument(const QStringList &list, int index)
{
    return index >= 0 && isValueEntry(list, index + 1) ? list.at(index + 1) : QString();
}

// The value at `at` when it is a number from min to max. A value that is there but is not one is
// refused with one warning that names what is used instead (value as the caller preset it).
bool valueWithin(const QStringList &list, int at, int min, int max, int &value, const char *what)
{
    // No word at all is not an error: the preset stays and nothing is printed.
    if (!isValueEntry(list, at))
        return false;
    if (intWithin(list.at(at), min, max, value))
        return true;
    printErrorLine(QStringLiteral("Invalid %1: %2 (must be %3-%4), using %5")
                       .arg(QLatin1String(what), list.at(at))
                       .arg(min)
                       .arg(max)
                       .arg(value));
    return false;
}

// Reads one or two numbers, where a single one counts for both. "-f 100 50" gives 100 and 50, and
// "-f 100" gives 100 twice. If the first is refused, both keep their presets and the second is not
// looked at.
bool intAfterFlag(const QStringList &list, int index, int &first, int &second, int min, int max, const char *what)
{
    int value = first;
    if (index < 0 || !valueWithin(list, index + 1, min, max, value, what))
        return false;
    // Both are set before the second number is read, so a missing or refused one leaves the first
    // in its place, and the warning names that.
    first = second = value;
    valueWithin(list, index + 2, min, max, second, what);
    return true;
}

// The border does not follow the size as the second number does in intAfterFlag: "-c 25" gives
// size 25 and border 1. A refused size ends the reading, so the border then stays 1 too.
void parseVirtualCursor(const QStringList &list, ServerConfig &config)
{
    config.virtualCursorSize = 3;
    config.virtualCursorBorder = 1;
    const int index = findOption(list, QStringLiteral("-c"), QStringLiteral("--virtual-cursor"));
    if (index < 0 || !valueWithin(list, index + 1, 1, 100, config.virtualCursorSize, "virtual cursor size"))
        return;
    valueWithin(list, index + 2, 1, 50, config.virtualCursorBorder, "virtual cursor border");
}

// Without -b the pipeline and the position broadcast are on. A bare -b turns both off, and "-b !"
// keeps them on but sets richCursorOnly.
void parseLocalCursor(const QStringList &list, ServerConfig &config)
{
    const int index = findOption(list, QStringLiteral("-b"), QStringLiteral("--local-cursor"));
    const bool on = index < 0 || nextValueArgument(list, index) == QLatin1String("!");
    config.cursorPipeline = on;
    config.cursorPositionBroadcast = on;
    // The index is needed here because on is also true when -b is absent.
    config.richCursorOnly = index >= 0 && on;
}

// Returns 50 for a missing option as well as for a bare or refused one, so the result does not
// tell whether night mode was asked for.
int parseNightMode(const QStringList &list)
{
    const int index = findOption(list, QStringLiteral("-n"), QStringLiteral("--night-mode"));
    const QString text = nextValueArgument(list, index);
    int percent = 50;
    if (text.isEmpty() || intWithin(text, 1, 100, percent))
        return percent;
    printErrorLine(QStringLiteral("Invalid night mode brightness: %1 (must be 1-100), using 50").arg(text));
    return 50;
}

// Channels are separate words in either case. "-g r g x" sets red and green, then warns about x
// and names R+G as used.
void parseGrayMode(const QStringList &list, ServerConfig &config)
{
    config.grayRed = config.grayGreen = config.grayBlue = false;
    const int index = findOption(list, QStringLiteral("-g"), QStringLiteral("--gray-mode"));
    bool any = false;
    // Without -g this is 0, the program's name, which is why the loop and the warning both test
    // the index.
    int i = index + 1;
    for (; index >= 0 && i < list.size(); ++i) {
        const QString letter = list.at(i).toLower();
        if (letter == QLatin1String("r"))
            config.grayRed = true;
        else if (letter == QLatin1String("g"))
            config.grayGreen = true;
        else if (letter == QLatin1String("b"))
            config.grayBlue = true;
        else
            break;
        any = true;
    }
    // No letter read means all three channels, also when -g is absent or its first word is not a
    // channel.
    if (!any)
        config.grayRed = config.grayGreen = config.grayBlue = true;
    // i is where the loop stopped. An option or the end of the list there is normal; another word
    // is reported.
    if (index >= 0 && isValueEntry(list, i)) {
        QStringList used;
        if (config.grayRed)
            used << QStringLiteral("R");
        if (config.grayGreen)
            used << QStringLiteral("G");
        if (config.grayBlue)
            used << QStringLiteral("B");
        printErrorLine(QStringLiteral("Invalid gray mode channel: %1 (must be r, g or b), using %2")
                           .arg(list.at(i), used.join(QLatin1Char('+'))));
    }
}

// The preset is 30 with or without -f, so these fields do not show whether the option was given.
void parseFineScrolling(const QStringList &list, ServerConfig &config)
{
    config.fineScrollVertical = config.fineScrollHorizontal = 30;
    const int index = findOption(list, QStringLiteral("-f"), QStringLiteral("--fine-scrolling"));
    intAfterFlag(list, index, config.fineScrollVertical, config.fineScrollHorizontal, 1, 1000, "fine scrolling value");
}

void parseWheelLines(const QStringList &list, ServerConfig &config)
{
    const int index = findOption(list, QStringLiteral("-w"), QStringLiteral("--wheel-lines"));
    // The preset depends on the option: 3 lines without -w, 1 with a bare -w. A refused first
    // value, as in "-w 500", therefore ends at 1.
    const int lines = index < 0 ? 3 : 1;
    config.wheelLinesVertical = config.wheelLinesHorizontal = lines;
    intAfterFlag(list, index, config.wheelLinesVertical, config.wheelLinesHorizontal, 1, 100, "wheel lines");
}

void parseReverseScroll(const QStringList &list, ServerConfig &config)
{
    const int index = findOption(list, QStringLiteral("-r"), QStringLiteral("--reverse-scroll"));
    warnUnlessMark(list, index, {QStringLiteral("v"), QStringLiteral("h"), QStringLiteral("vh"), QStringLiteral("hv")},
                   "reverse scroll axes", "v");
    const QString axes = nextValueArgument(list, index).toLower();
    const bool both = axes == QLatin1String("vh") || axes == QLatin1String("hv");
    const bool horizontalOnly = axes == QLatin1String("h");
    // Vertical is the fallback: it is on for a bare -r, for v, vh and hv, and for an unknown word
    // that was just warned about. Only h turns it off.
    config.reverseScrollVertical = index >= 0 && !horizontalOnly;
    config.reverseScrollHorizontal = index >= 0 && (horizontalOnly || both);
}

// The modes are 1 without -k, 0 for a bare -k or an unknown word, 2 for "!" and 3 for "@".
void parseKeyswap(const QStringList &list, ServerConfig &config)
{
    const int index = findEitherForm(list, QStringLiteral("-k"), QStringLiteral("--no-swap-meta-alt"));
    warnUnlessMark(list, index, {QStringLiteral("!"), QStringLiteral("@")}, "keyswap mode", "no keyswap");
    const QString next = index >= 0 && index + 1 < list.size() ? list.at(index + 1) : QString();
    if (index < 0)
        config.keyswapMode = 1;
    else if (next == QLatin1String("!"))
        config.keyswapMode = 2;
    else if (next == QLatin1String("@"))
        config.keyswapMode = 3;
    else
        config.keyswapMode = 0;
}

void parseForceFormat(const QStringList &list, ServerConfig &config)
{
    const int index = findEitherForm(list, QStringLiteral("-Q"), QStringLiteral("--force-format"));
    warnUnlessMark(list, index, {QStringLiteral("!"), QStringLiteral("@")}, "force format mode", "15-bit color");
    const QString next = index >= 0 && index + 1 < list.size() ? list.at(index + 1) : QString();
    const bool reduced = next == QLatin1String("!") || next == QLatin1String("@");
    // 0 leaves the format alone, 1 is a bare -Q or an unknown word, and 2 is either mark. "!" and
    // "@" differ only in the dither flag.
    config.forceFormat = index < 0 ? 0 : (reduced ? 2 : 1);
    config.forceFormatDither = index >= 0 && next == QLatin1String("@");
}

// The value is required, so a missing or bad one gives false instead of a default. The next entry
// is read even if it starts with a dash: "-j -n" is refused.
bool parseJpegQuality(const QStringList &list, ServerConfig &config)
{
    config.jpegQuality = 0;
    const int index = findOption(list, QStringLiteral("-j"), QStringLiteral("--jpeg-quality"));
    if (index < 0)
        return true;
    if (index + 1 >= list.size()) {
        printErrorLine(QStringLiteral("Missing JPEG quality value after -j flag"));
        return false;
    }
    if (intWithin(list.at(index + 1), 1, 100, config.jpegQuality))
        return true;
    printErrorLine(QStringLiteral("Invalid JPEG quality: %1 (must be 1-100)").arg(list.at(index + 1)));
    return false;
}

// Leaves the configuration untouched when -s is absent, so the fields' earlier values count then.
bool parseChromaSubsampling(const QStringList &list, ServerConfig &config)
{
    const int index = findOption(list, QStringLiteral("-s"), QStringLiteral("--chroma-subsampling"));
    if (index < 0)
        return true;
    const bool use420 = nextValueArgument(list, index) == QLatin1String("!");
    // The threshold comes after the mark if there is one: "-s ! 80" reads it two entries on, "-s
    // 80" one. Without it the threshold is 0, which stands for always subsampling.
    const int candidate = index + (use420 ? 2 : 1);
    config.chroma420 = use420;
    if (!isValueEntry(list, candidate)) {
        config.chromaThreshold = 0;
        return true;
    }
    if (intWithin(list.at(candidate), 1, 100, config.chromaThreshold))
        return true;
    printErrorLine(
        QStringLiteral("Invalid chroma subsampling threshold: %1 (must be 1-100)").arg(list.at(candidate)));
    return false;
}

void parseHyperJpg(const QStringList &list, ServerConfig &config)
{
    const int index = findOption(list, QStringLiteral("-y"), QStringLiteral("--hyperjpg"));
    const bool debug = index >= 0 && nextValueArgument(list, index) == QLatin1String("!");
    // The option works in reverse: a bare -y turns the engine off, while leaving it out or giving
    // "-y !" keeps it on.
    config.hyperJpg = index < 0 || debug;
    config.hyperJpgDebug = debug;
}

// Two words are read as a size, a lone one gets a warning, and none means 1584x1184. The default
// is stored even when -R is absent.
bool parseResize(const QStringList &list, ServerConfig &config)
{
    const int index = findEitherForm(list, QStringLiteral("-R"), QStringLiteral("--resize"));
    ResizeTarget target{1584, 1184};
    config.resizeCursor = false;
    if (index >= 0 && isValueEntry(list, index + 1) && isValueEntry(list, index + 2)) {
        int width = 0;
        int height = 0;
        if (positiveInt(list.at(index + 1), width) && positiveInt(list.at(index + 2), height))
            target = {width, height};
        else
            printErrorLine(QStringLiteral("Invalid resize size: %1 %2, using %3x%4")
                               .arg(list.at(index + 1), list.at(index + 2))
                               .arg(target.width)
                               .arg(target.height));
        // The mark is looked for only behind two words, and counts even if those were refused as a
        // size.
        config.resizeCursor = index + 3 < list.size() && list.at(index + 3) == QLatin1String("!");
    } else if (index >= 0 && isValueEntry(list, index + 1)) {
        printErrorLine(QStringLiteral("Invalid resize size: %1 (needs a width and a height), using %2x%3")
                           .arg(list.at(index + 1))
                           .arg(target.width)
                           .arg(target.height));
    }
    // Nothing is stored for a size that is too large, so config.resize keeps its earlier value.
    if (!sizeFits("Resize", target.width, target.height))
        return false;
    config.resize.store(target);
    return true;
}

// Switches the test pattern on whether or not -T is in the list, so call it only when the pattern
// is wanted. A malformed size falls back to 800x600 and still returns true; a well-formed one that
// is too large returns false.
bool parseTestPattern(const QStringList &list, ServerConfig &config)
{
    const int index = findEitherForm(list, QStringLiteral("-T"), QStringLiteral("--test-pattern"));
    config.testPattern = true;
    config.testPatternWidth = 800;
    config.testPatternHeight = 600;
    if (index < 0 || !isValueEntry(list, index + 1))
        return true;
    // Only a lower case x separates the sides: "1920x1080" gives two parts, "1920X1080" one, which
    // is refused.
    const QStringList parts = list.at(index + 1).split(QLatin1Char('x'));
    int width = 0;
    int height = 0;
    if (parts.size() != 2 || !positiveInt(parts.at(0), width) || !positiveInt(parts.at(1), height)) {
        printErrorLine(QStringLiteral("Invalid test pattern size: %1, using %2x%3")
                           .arg(list.at(index + 1))
                           .arg(config.testPatternWidth)
                           .arg(config.testPatternHeight));
        return true;
    }
    if (!sizeFits("Test pattern", width, height))
        return false;
    config.testPatternWidth = width;
    config.testPatternHeight = height;
    return true;
}

namespace {

// What the readers above take after their option, as they read it.
enum class Takes { OneValue, TwoValues, Bang, GrayLetters, Chroma, Resize };

struct RawOption {
    const char *shortForm;
    const char *longForm;
    Takes takes;
};

// Options that the parser sees as flags but whose readers take words. A change to what a reader
// accepts needs the same change here, or strayWords miscounts. -j is absent because
// optionTakesValue already covers it.
const RawOption rawOptions[] = {
    {"-c", "--virtual-cursor", Takes::TwoValues}, {"-f", "--fine-scrolling", Takes::TwoValues},
    {"-w", "--wheel-lines", Takes::TwoValues},    {"-n", "--night-mode", Takes::OneValue},
    {"-r", "--reverse-scroll", Takes::OneValue},  {"-k", "--no-swap-meta-alt", Takes::OneValue},
    {"-Q", "--force-format", Takes::OneValue},    {"-T", "--test-pattern", Takes::OneValue},
    {"-b", "--local-cursor", Takes::Bang},        {"-y", "--hyperjpg", Takes::Bang},
    {"-g", "--gray-mode", Takes::GrayLetters},    {"-s", "--chroma-subsampling", Takes::Chroma},
    {"-R", "--resize", Takes::Resize},
};

bool entryIs(const QStringList &list, int at, const char *text)
{
    return at < list.size() && list.at(at) == QLatin1String(text);
}

// Counts words whether or not the reader accepts them. In "-c x 5" both belong to -c, so the
// refused x is not reported a second time as stray.
int valuesAfter(const QStringList &list, int index, int most)
{
    int count = 0;
    while (count < most && isValueEntry(list, index + 1 + count))
        ++count;
    return count;
}

int grayWordsAfter(const QStringList &list, int index)
{
    static const QStringList letters{QStringLiteral("r"), QStringLiteral("g"), QStringLiteral("b")};
    // For "-g r g x" with -g at index 1, i stops at 4: 4 - 1 - 1 = 2 letters, plus 1 for x, makes
    // 3.
    int i = index + 1;
    while (i < list.size() && letters.contains(list.at(i).toLower()))
        ++i;
    // The first other word is named in the gray mode warning, so it is not a stray one.
    return i - index - 1 + (isValueEntry(list, i) ? 1 : 0);
}

int wordsTaken(const QStringList &list, int index, Takes takes)
{
    switch (takes) {
    case Takes::OneValue:
        return valuesAfter(list, index, 1);
    case Takes::TwoValues:
        return valuesAfter(list, index, 2);
    // The readers of these options ignore a word other than "!" without a warning, so it is left
    // to be found as stray.
    case Takes::Bang:
        return entryIs(list, index + 1, "!") ? 1 : 0;
    case Takes::GrayLetters:
        return grayWordsAfter(list, index);
    case Takes::Chroma:
        // With "!" the count starts again from that entry, so "-s ! 80" takes 1 + 1 = 2 words.
        return entryIs(list, index + 1, "!") ? 1 + valuesAfter(list, index + 1, 1) : valuesAfter(list, index, 1);
    case Takes::Resize:
        // Fewer than two words is no full size, and parseResize looks for no "!" then.
        if (valuesAfter(list, index, 2) < 2)
            return valuesAfter(list, index, 1);
        return entryIs(list, index + 3, "!") ? 3 : 2;
    }
    return 0;
}

// How many entries after the one at index belong to it.
int entriesTakenAfter(const QStringList &list, int index)
{
    const QString &entry = list.at(index);
    // Asked first, because the parser takes the next entry for such an option even when it starts
    // with a dash.
    if (optionTakesValue(entry))
        return 1;
    for (const RawOption &option : rawOptions) {
        if (entry == QLatin1String(option.shortForm) || entry == QLatin1String(option.longForm))
            return wordsTaken(list, index, option.takes);
    }
    return 0;
}

} // namespace

// Entry 0 is the program's name and is skipped. In "server -c 25 2 foo -p 5902", -c claims two
// entries and -p one, which leaves foo.
QStringList strayWords(const QStringList &list)
{
    QStringList stray;
    for (int i = 1; i < list.size(); ++i) {
        // After "--" the parser reads no more options: every entry is a positional one.
        if (list.at(i) == QLatin1String("--")) {
            stray << list.mid(i + 1);
            break;
        }
        // Claimed words do not reach this test, since the other branch jumps over them and the
        // loop's own step moves to the entry after.
        if (isValueEntry(list, i))
            stray << list.at(i);
        else
            i += entriesTakenAfter(list, i);
    }
    return stray;
}

} // namespace Vymora
