// The display log: its line layout, the file and standard error it writes to, the stamps that count
// from the opening, and the desktop description over simulated machines.
#include "tests/winshim/support/ScopedMachine.h"

#include "server/platform/windows/DesktopDescription.h"
#include "server/platform/windows/DisplayLog.h"
#include "server/platform/windows/DisplayLogLine.h"
#include "server/platform/windows/WideText.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

using namespace Vymora;
using winshim::Json;

namespace {

// Read as binary so the text can be compared byte for byte with standard error. A file that can't
// be opened gives an empty string.
std::string fileText(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A newline at the end of the text adds no empty last line, so the size is the number of lines
// written.
std::vector<std::string> splitLines(const std::string &text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// The text of each display-log line, past its stamp and tag.
std::vector<std::string> texts(const std::string &output)
{
    // The text starts at column 22: 11 characters of stamp, a blank and 10 for the tag. A line of
    // 22 characters or fewer gives an empty string, which keeps the count of lines right.
    std::vector<std::string> out;
    for (const std::string &line : splitLines(output))
        out.push_back(line.size() > 22 ? line.substr(22) : std::string());
    return out;
}

// Gives 1920x1080 at 96 DPI, not marked primary, so that a test sets only the fields it is about.
DisplayRecord record(const char *name, int32_t x, int32_t y, bool attached, const char *monitor = "")
{
    DisplayRecord r;
    r.name = fromUtf8(name);
    r.monitor = fromUtf8(monitor);
    r.x = x;
    r.y = y;
    r.width = 1920;
    r.height = 1080;
    r.dpi = 96;
    r.attached = attached;
    return r;
}

} // namespace

// Stamp and tag share one padding. A usual stamp takes 11 characters and a blank, leaving 10 for
// the tag. The stamp 123456.789 takes 12, so "lid" is padded to 9 instead and the text still
// begins at column 22. A 12-letter tag is kept whole and pushes the text to column 24, a null tag
// prints as a question mark, and an invalid UTF-8 byte becomes the replacement character.
TEST(DisplayLog, StampAndTagArePaddedTogetherToColumn22)
{
    struct Case {
        double seconds;
        const char *tag;
        const char *text;
        const char *line;
    } cases[] = {
        {1.5, "display", "asked", "[    1.500] display   asked"},
        {0.0, "diag", "x", "[    0.000] diag      x"},
        {1.5, "abcdefghij", "fits", "[    1.500] abcdefghijfits"},
        {1.5, "abcdefghijkl", "not cut", "[    1.500] abcdefghijklnot cut"},
        {1.5, nullptr, "no tag", "[    1.500] ?         no tag"},
        {123456.789, "lid", "long run", "[123456.789] lid      long run"},
        {2.0, "scale", "\xc3\xa9t\xc3\xa9", "[    2.000] scale     \xc3\xa9t\xc3\xa9"},
        {2.0, "scale", "bad \xff byte", "[    2.000] scale     bad \xef\xbf\xbd byte"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(DisplayLog::formatLine(c.seconds, c.tag, c.text), c.line) << c.text;
}

TEST(DisplayLog, LinesGoToTheFileAndStandardErrorAndStampsRestartOnReopening)
{
    ScopedMachine machine;
    const std::string path = machine.folder() + "/display.log";
    ASSERT_TRUE(DisplayLog::open(fromUtf8(path)));
    // Lets time pass after the opening, so the first stamp shows that the count began there and
    // not at the first line.
    std::this_thread::sleep_for(std::chrono::milliseconds(120));
    testing::internal::CaptureStderr();
    DisplayLogLine("display", 0) << "first " << 1;
    DisplayLogLine("display", 1) << "quiet lines are not written";
    logSection("reconcile");
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string file = fileText(path);
    EXPECT_EQ(file, err);
    const std::vector<std::string> lines = splitLines(file);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].substr(11), " display   first 1");
    // Comparing as strings works because the stamps have the same width and are padded with
    // blanks, which sort before digits. The sleep lasts at least 120 ms, so a slow machine only
    // makes the stamp larger.
    EXPECT_GE(lines[0].substr(0, 11), "[    0.120]");
    EXPECT_EQ(lines[1].substr(11), " ---       ---- reconcile ----");

    ASSERT_TRUE(DisplayLog::open(fromUtf8(path)));
    DisplayLogLine("display", 0) << "again";
    const std::vector<std::string> reopened = splitLines(fileText(path));
    ASSERT_EQ(reopened.size(), 1u);
    // Opening the same path again has emptied the file, leaving one line. Its stamp must be below
    // a hundredth of a second, far from the 0.120 reached before.
    EXPECT_EQ(reopened[0].substr(0, 9), "[    0.00");

    // A log that cannot be opened still writes to standard error.
    EXPECT_FALSE(DisplayLog::open(fromUtf8(machine.folder() + "/missing/display.log")));
    testing::internal::CaptureStderr();
    DisplayLogLine("lid", 0) << "shut";
    EXPECT_EQ(texts(testing::internal::GetCapturedStderr()), std::vector<std::string>{"shut"});
    // The earlier file still has its single line, so the failed opening also stopped writing to
    // the log that was open before it.
    EXPECT_EQ(splitLines(fileText(path)).size(), 1u);
}

TEST(DisplayLog, TheDesktopDescriptionCountsAndArrangesTheAttachedDisplays)
{
    // The second display shares the origin 0,0 with the first, which counts as mirrored, while the
    // one beside it starts at x = 1920 and counts as extended. The detached one also sits at 0,0,
    // but it is left out of both the count and the comparison.
    const DisplayRecord one = record("\\\\.\\DISPLAY1", 0, 0, true, "Panel");
    const DisplayRecord second = record("\\\\.\\DISPLAY2", 0, 0, true);
    const DisplayRecord beside = record("\\\\.\\DISPLAY2", 1920, 0, true);
    const DisplayRecord detached = record("\\\\.\\DISPLAY3", 0, 0, false, "Spare");
    struct Case {
        std::vector<DisplayRecord> displays;
        const char *header;
    } cases[] = {
        {{one}, "desktop at startup: 1 display"},
        {{one, detached}, "desktop at startup: 1 display"},
        {{one, second}, "desktop at startup: 2 displays, sharing an origin (mirrored)"},
        {{one, beside}, "desktop at startup: 2 displays, extended"},
        {{detached}, "desktop at startup: 0 displays"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(desktopLines(c.displays, "at startup")[0], c.header);

    // 144 DPI is printed as 150%, since 96 is 100%. A DPI of 0 drops both the DPI and the
    // percentage, an empty monitor name drops the brackets, and a detached display shows neither
    // size nor position.
    DisplayRecord panel = record("\\\\.\\DISPLAY1", 0, 0, true, "Built-in Panel");
    panel.width = 1920;
    panel.height = 1200;
    panel.dpi = 144;
    panel.primary = true;
    DisplayRecord unknownDpi = beside;
    unknownDpi.dpi = 0;
    const std::vector<std::string> lines = desktopLines({panel, unknownDpi, detached}, "before");
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "desktop before: 2 displays, extended",
                         "  \\\\.\\DISPLAY1  1920x1200 at 0,0 dpi=144 (150%) primary  [Built-in Panel]",
                         "  \\\\.\\DISPLAY2  1920x1080 at 1920,0",
                         "  \\\\.\\DISPLAY3  detached  [Spare]",
                     }));
}

TEST(DisplayLog, TheDesktopIsDescribedAsTheMachineShowsIt)
{
    // The monitors are put together first because the machine takes them when it is constructed.
    // The detached spare is listed last but not counted, so the header says 2 displays.
    Json monitors = ScopedMachine::laptopMonitors();
    Json spare = ScopedMachine::monitor("\\\\.\\DISPLAY3", 0, 0, 1280, 1024);
    spare["attached"] = false;
    spare["description"] = ""; // a device without a monitor
    monitors.push_back(spare);
    ScopedMachine machine(winshim::dumpJson(Json{{"monitors", monitors}}));
    testing::internal::CaptureStderr();
    describeDesktop("diag", "as found");
    EXPECT_EQ(texts(testing::internal::GetCapturedStderr()),
              (std::vector<std::string>{
                  "desktop as found: 2 displays, extended",
                  "  \\\\.\\DISPLAY1  1920x1200 at 0,0 dpi=144 (150%) primary  [Built-in Panel]",
                  "  \\\\.\\DISPLAY2  2560x1440 at 1920,0 dpi=96 (100%)  [External Monitor 2]",
                  "  \\\\.\\DISPLAY3  detached",
              }));

    // Without the monitor's DPI the line leaves it out.
    machine.setFault("GetDpiForMonitor", Json{{"result", int32_t(0x80004005u)}});
    // The list holds the detached display as well, hence three entries. The failing call leaves an
    // attached display at 0, while the detached one still has 96.
    const std::vector<DisplayRecord> displays = enumerateDisplays();
    ASSERT_EQ(displays.size(), 3u);
    EXPECT_EQ(displays[0].dpi, 0);
    EXPECT_EQ(displays[2].dpi, 96);
}
