#include "server/platform/windows/WinClip.h"
#include "tests/support/Emulation.h"
#include "tests/support/Wait.h"
#include "tests/winshim/support/ScopedMachine.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace Vymora;
using winshim::Json;

namespace {

using Clock = std::chrono::steady_clock;

// Longer than the 250 ms poll, so that "nothing within" also covers the polling monitor.
constexpr int kQuietMs = 700;

// The texts the monitor reported, in order.
class Reports {
public:
    SysClip::Listener listener()
    {
        return [this](const std::string &text) {
            std::lock_guard<std::mutex> hold(mutex);
            texts.push_back(text);
            arrived.notify_all();
        };
    }
    // All texts once there are n, or whatever came before the ceiling.
    std::vector<std::string> waitFor(size_t n, std::chrono::milliseconds ceiling = kWaitCeiling)
    {
        std::unique_lock<std::mutex> hold(mutex);
        arrived.wait_for(hold, ceiling, [&] { return texts.size() >= n; });
        return texts;
    }
    std::vector<std::string> after(int ms)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        std::lock_guard<std::mutex> hold(mutex);
        return texts;
    }

private:
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<std::string> texts;
};

enum class Mode { Window, Polling };

// A clipboard monitor on a machine of its own, in window mode or, with the format listener refused,
// polling the sequence number.
class WinClipTest : public testing::TestWithParam<Mode> {
protected:
    void SetUp() override
    {
        machine.edit([](Json &m) {
            m["countCalls"] = Json::array({"CreateWindowExW", "AddClipboardFormatListener", "GetClipboardSequenceNumber",
                                           "GetClipboardOwner", "GetClipboardData"});
        });
        if (GetParam() == Mode::Polling)
            machine.setFault("AddClipboardFormatListener", Json{{"lastError", 5}});
        ASSERT_TRUE(clip.start());
        clip.setListener(reports.listener());
        waitForMonitor(1);
    }

    // Windows tells a format listener of the changes made after it registered: a copy made while the
    // monitor thread is still making its window would not be heard, so the tests wait for the
    // registration (the nth of the test) and a little more.
    void waitForMonitor(int registrations)
    {
        waitForCalls("AddClipboardFormatListener", registrations);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // The calls of api counted so far, once there are n (or at the ceiling).
    int64_t waitForCalls(const char *api, int64_t n)
    {
        const auto end = Clock::now() + kWaitCeiling;
        int64_t calls = 0;
        while ((calls = winshim::intOf(machine.observed()["calls"][api])) < n && Clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return calls;
    }
    void TearDown() override { clip.stop(); }

    std::string clipboardText() { return winshim::textOf(machine.clipboard()["text"], "<none>"); }

    ScopedMachine machine;
    Reports reports;
    WinClip clip;
};

std::string modeName(const testing::TestParamInfo<Mode> &info)
{
    return info.param == Mode::Window ? "Window" : "Polling";
}

} // namespace

TEST_P(WinClipTest, APcCopyIsReportedOnceWithLineFeeds)
{
    machine.copyToClipboard(Json{{"text", "x\r\ny"}});
    EXPECT_EQ(reports.waitFor(1), std::vector<std::string>{"x\ny"});
    machine.copyToClipboard(Json{{"text", "x\r\ny"}});
    EXPECT_EQ(reports.after(kQuietMs), std::vector<std::string>{"x\ny"});
}

TEST_P(WinClipTest, ClientTextGoesOnTheClipboardWithWindowsLineEndsAndIsNotReported)
{
    // Long texts convert in pieces of 64 Ki bytes or units: characters and line ends at the seams.
    const std::string run(65535, 'a');
    // ISO-8859-1 is widened 64 bytes at a time and line feeds are counted 16 at a time: a line end on
    // either side of a block's edge, and a text of nothing but line feeds, the most each count can reach.
    const std::string block(64, 'a');
    const std::string feeds(70000, '\n');
    std::string windowsFeeds;
    for (size_t i = 0; i < feeds.size(); ++i)
        windowsFeeds += "\r\n";
    // Every ISO-8859-1 byte but 0, in whole blocks of sixteen and a shorter tail, and what each reads
    // back as: its own code point, the line feed taking its carriage return.
    std::string everyByte, everyCharacter;
    for (int byte = 1; byte < 256; ++byte) {
        everyByte += char(byte);
        if (byte == '\n')
            everyCharacter += '\r';
        if (byte >= 0x80)
            everyCharacter += {char(0xC0 | (byte >> 6)), char(0x80 | (byte & 0x3F))};
        else
            everyCharacter += char(byte);
    }
    constexpr auto utf8 = SysClip::Encoding::Utf8;
    constexpr auto latin1 = SysClip::Encoding::Latin1;
    const struct {
        std::string client;
        SysClip::Encoding encoding;
        std::string clipboard;
    } cases[] = {
        {"a\nb", utf8, "a\r\nb"},
        {"a\r\nb", utf8, "a\r\nb"},     // a carriage return already there stays single
        {"\nb\n", utf8, "\r\nb\r\n"},   // line ends at both edges
        {"a\rb", utf8, "a\rb"},         // a lone carriage return is no line end
        {"\xc3\xa9", utf8, "\xc3\xa9"}, // non-ASCII
        {"a\xff", utf8, "a\xef\xbf\xbd"}, // a stray byte reads back as the replacement character
        {"", utf8, ""},                 // an empty text is an empty CF_UNICODETEXT
        {std::string("a\0b", 3), utf8, "a"}, // the clipboard's text ends at a 0
        {std::string("\0\n\xc3\xa9", 4), utf8, ""},
        {run + "\xc3\xa9\nb", utf8, run + "\xc3\xa9\r\nb"},
        {run + "a\nb", utf8, run + "a\r\nb"},
        {run + "\xf0\x9f\x98\x80\r\nz", utf8, run + "\xf0\x9f\x98\x80\r\nz"},
        // ISO-8859-1: each byte is its own character.
        {"d\xe9" "f\n", latin1, "d\xc3\xa9" "f\r\n"},
        {"\xff\x80\r\n\xa0", latin1, "\xc3\xbf\xc2\x80\r\n\xc2\xa0"},
        {"\xc3\xa9", latin1, "\xc3\x83\xc2\xa9"}, // UTF-8's bytes are two characters here
        {std::string("\xe9\0\xe9", 3), latin1, "\xc3\xa9"},
        {"", latin1, ""},
        {run + "\xe9\nb", latin1, run + "\xc3\xa9\r\nb"},
        {everyByte, latin1, everyCharacter},
        {"x" + everyByte, latin1, "x" + everyCharacter},
        {block.substr(1) + "\r\nb", latin1, block.substr(1) + "\r\nb"},
        {block + "\nb" + block.substr(2) + "\n", latin1, block + "\r\nb" + block.substr(2) + "\r\n"},
        {feeds, latin1, windowsFeeds},
        {feeds, utf8, windowsFeeds},
        {feeds + std::string("\0\n\n", 3), latin1, windowsFeeds},
    };
    for (const auto &c : cases) {
        EXPECT_TRUE(clip.setText(c.client, c.encoding)) << c.client.substr(0, 8) << " (" << c.client.size() << " bytes)";
        EXPECT_EQ(clipboardText(), c.clipboard) << c.client.substr(0, 8) << " (" << c.client.size() << " bytes)";
    }
    EXPECT_TRUE(reports.after(kQuietMs).empty());
}

// Another program that copies what a client's text reads back as copies nothing new; anything else
// it copies is new, however the client's text was encoded.
TEST_P(WinClipTest, AnotherProgramsCopyOfTheClientsTextIsNotReported)
{
    const struct {
        std::string client;
        SysClip::Encoding encoding;
        std::string same;
    } cases[] = {
        {"d\xe9" "f\n", SysClip::Encoding::Latin1, "d\xc3\xa9" "f\r\n"},
        {std::string("a\xe9\0z", 4), SysClip::Encoding::Latin1, "a\xc3\xa9"},
        {"a\xff\n", SysClip::Encoding::Utf8, "a\xef\xbf\xbd\r\n"},
    };
    size_t reported = 0;
    for (const auto &c : cases) {
        ASSERT_TRUE(clip.setText(c.client, c.encoding));
        machine.copyToClipboard(Json{{"text", c.same}});
        machine.copyToClipboard(Json{{"text", "other " + std::to_string(reported)}});
        const std::vector<std::string> got = reports.waitFor(++reported);
        ASSERT_EQ(got.size(), reported) << c.same;
        EXPECT_EQ(got.back(), "other " + std::to_string(reported - 1)) << c.same;
    }
}

TEST_P(WinClipTest, AnImageReportsNothingAndLeavesTheLastTextAlone)
{
    machine.copyToClipboard(Json{{"text", "x"}});
    ASSERT_EQ(reports.waitFor(1).size(), 1u);
    machine.copyToClipboard(Json{{"image", "2800000010000000"}});
    EXPECT_EQ(reports.after(kQuietMs).size(), 1u);
    machine.copyToClipboard(Json{{"text", "x"}});
    EXPECT_EQ(reports.after(kQuietMs).size(), 1u);
    machine.copyToClipboard(Json{{"text", "y"}});
    EXPECT_EQ(reports.waitFor(2), (std::vector<std::string>{"x", "y"}));
}

TEST_P(WinClipTest, AClipboardHeldOpenSkipsTheReadAndFailsTheWriteWithTheStateRestored)
{
    machine.copyToClipboard(Json{{"text", "x"}});
    ASSERT_EQ(reports.waitFor(1).size(), 1u);
    machine.holdClipboardOpen(true);
    machine.copyToClipboard(Json{{"text", "held"}});
    EXPECT_EQ(reports.after(kQuietMs).size(), 1u);
    EXPECT_FALSE(clip.setText("y", SysClip::Encoding::Utf8));
    EXPECT_EQ(clipboardText(), "held");
    machine.holdClipboardOpen(false);
    // Had the failed write kept "y" as its last text, this copy would be taken for an echo.
    machine.copyToClipboard(Json{{"text", "y"}});
    EXPECT_EQ(reports.waitFor(2), (std::vector<std::string>{"x", "y"}));
}

// Another program holding the clipboard for a few tries does not cost the client its text; one that
// keeps holding it does, with a line that says so.
TEST_P(WinClipTest, AWriteWaitsOutABriefHoldAndReportsALongOne)
{
    machine.setFault("OpenClipboard", Json{{"lastError", 5}, {"times", 10}});
    EXPECT_TRUE(clip.setText("after a wait", SysClip::Encoding::Utf8));
    EXPECT_EQ(clipboardText(), "after a wait");

    machine.holdClipboardOpen(true);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(clip.setText("lost", SysClip::Encoding::Utf8));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "clipboard: another program kept it open; the client's text was not copied\n");
    machine.holdClipboardOpen(false);
    EXPECT_EQ(clipboardText(), "after a wait");
}

// A write the system refuses, for memory or at the clipboard, costs the client that text and says so;
// the next text is written as usual. A refusal for memory leaves the clipboard as it was (empty, in
// the first row); one at SetClipboardData leaves it as EmptyClipboard left it, empty.
TEST_P(WinClipTest, ARefusedWriteFailsWithALine)
{
    struct Case {
        const char *api;
        const char *line;
    };
    const Case cases[] = {
        {"GlobalAlloc", "clipboard: no memory for a client's text of 4 bytes; it was not copied\n"},
        {"SetClipboardData", "clipboard: the system refused the client's text (error 8); it was not copied\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.api);
        machine.setFault(c.api, Json{{"lastError", 8}, {"times", 1}});
        testing::internal::CaptureStderr();
        EXPECT_FALSE(clip.setText("lost", SysClip::Encoding::Utf8));
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.line);
        EXPECT_EQ(clipboardText(), "<none>");
        EXPECT_TRUE(clip.setText("kept", SysClip::Encoding::Utf8));
        EXPECT_EQ(clipboardText(), "kept");
    }
}

// No call of ours follows the copy: the monitor finds it by itself, by notification or by its poll.
TEST_P(WinClipTest, APcCopyIsReportedByItself)
{
    machine.copyToClipboard(Json{{"text", "soon"}});
    EXPECT_EQ(reports.waitFor(1), std::vector<std::string>{"soon"});
}

// A copy the monitor cannot read, the clipboard held open through all its tries, is not lost without
// a word; the next copy is read as usual.
TEST_P(WinClipTest, ACopyThatCannotBeReadIsReportedWithALine)
{
    machine.setFault("OpenClipboard", Json{{"lastError", 5}, {"times", 5}});
    testing::internal::CaptureStderr();
    machine.copyToClipboard(Json{{"text", "unread"}});
    // The monitor's read has used up every try once the fault has none left.
    EXPECT_TRUE(waitUntil([this] {
        int64_t left = 0;
        machine.edit([&](Json &m) { left = winshim::intOf(m["faults"]["OpenClipboard"]["times"]); });
        return left == 0;
    }));
    machine.copyToClipboard(Json{{"text", "next"}});
    EXPECT_EQ(reports.waitFor(1), std::vector<std::string>{"next"});
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "clipboard: another program kept it open; its copy was not read\n");
}

// Another program's copy right after our own write may arrive as the same change as the write.
// A slow sequence read holds the monitor back until both have happened.
TEST_P(WinClipTest, AnotherProgramsCopyRightAfterOurWriteIsReported)
{
    machine.setFault("GetClipboardSequenceNumber", Json{{"delay", 150}});
    ASSERT_TRUE(clip.setText("mine", SysClip::Encoding::Utf8));
    machine.copyToClipboard(Json{{"text", "theirs"}});
    EXPECT_EQ(reports.waitFor(1), std::vector<std::string>{"theirs"});
    EXPECT_EQ(reports.after(kQuietMs).size(), 1u);
}

// A client's text of megabytes would cost the monitor a whole read, conversion and comparison of it,
// while the next client's text waits for the clipboard. After our write the monitor's window owns the
// clipboard (polling, the window made to write with does), and a change the clipboard's owner shows
// to be ours is not read; another program's copy after it is read and reported.
TEST_P(WinClipTest, OurOwnWriteIsNotReadBackButAnotherProgramsCopyAfterItIs)
{
    ASSERT_TRUE(clip.setText(std::string(1 << 20, 'm'), SysClip::Encoding::Utf8));
    // The monitor has looked at the change of our write.
    ASSERT_GE(waitForCalls("GetClipboardOwner", 1), 1);
    machine.copyToClipboard(Json{{"text", "theirs"}});
    EXPECT_EQ(reports.waitFor(1), std::vector<std::string>{"theirs"});
    EXPECT_EQ(winshim::intOf(machine.observed()["calls"]["GetClipboardData"]), 1) << "only their copy is read";
}

TEST_P(WinClipTest, StopsAndStartsAgain)
{
    EXPECT_TRUE(clip.start());
    clip.stop();
    clip.stop();
    machine.copyToClipboard(Json{{"text", "while stopped"}});
    EXPECT_TRUE(reports.after(kQuietMs).empty());
    ASSERT_TRUE(clip.start());
    waitForMonitor(2);
    machine.copyToClipboard(Json{{"text", "again"}});
    EXPECT_EQ(reports.waitFor(1), std::vector<std::string>{"again"});
}

// Clients' texts can queue many clipboard changes, each a whole read: a stop ends the monitor between
// two of them rather than after the last. The monitor is held in its report of one change while the
// stop begins and another change arrives; once let go, it reports nothing more.
TEST_P(WinClipTest, AStopEndsTheMonitorBetweenTwoChanges)
{
    std::mutex gateMutex;
    std::condition_variable gate;
    bool inside = false;
    bool open = false;
    int reported = 0;
    clip.setListener([&](const std::string &) {
        std::unique_lock<std::mutex> hold(gateMutex);
        ++reported;
        inside = true;
        gate.notify_all();
        gate.wait(hold, [&] { return open; });
    });
    machine.copyToClipboard(Json{{"text", "first"}});
    {
        std::unique_lock<std::mutex> hold(gateMutex);
        ASSERT_TRUE(gate.wait_for(hold, kWaitCeiling, [&] { return inside; }));
    }
    std::thread stopper([&] { clip.stop(); });
    // A client's text is refused once the stop has begun; until then each one is another change.
    const auto end = Clock::now() + kWaitCeiling;
    while (clip.setText("before the stop", SysClip::Encoding::Utf8) && Clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    machine.copyToClipboard(Json{{"text", "after the stop began"}});
    {
        std::lock_guard<std::mutex> hold(gateMutex);
        open = true;
        gate.notify_all();
    }
    stopper.join();
    EXPECT_EQ(reported, 1);
}

TEST_P(WinClipTest, TheMonitorRunsInItsMode)
{
    reports.after(kQuietMs);
    const Json calls = machine.observed()["calls"];
    // Polling, the listening window is made and given up, and a window to write with is made.
    EXPECT_EQ(winshim::intOf(calls["CreateWindowExW"]), GetParam() == Mode::Window ? 1 : 2);
    // The window waits for notifications; the poll reads the sequence every 250 ms.
    if (GetParam() == Mode::Window)
        EXPECT_LE(winshim::intOf(calls["GetClipboardSequenceNumber"]), 1);
    else
        EXPECT_GE(winshim::intOf(calls["GetClipboardSequenceNumber"]), 3);
}

INSTANTIATE_TEST_SUITE_P(Modes, WinClipTest, testing::Values(Mode::Window, Mode::Polling), modeName);

// Windows refuses data from an opening that names no window: polling, the monitor writes with a
// window of its own, and says once that it polls.
TEST(WinClipStart, APollingMonitorSaysSoAndStillWritesClientsTexts)
{
    ScopedMachine machine;
    machine.setFault("AddClipboardFormatListener", Json{{"lastError", 5}});
    WinClip clip;
    testing::internal::CaptureStderr();
    ASSERT_TRUE(clip.start());
    EXPECT_TRUE(clip.setText("a\nb", SysClip::Encoding::Utf8));
    clip.stop();
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "clipboard monitor: no listening window (error 5); polling the clipboard every 250 ms\n");
    EXPECT_EQ(winshim::textOf(machine.clipboard()["text"], "<none>"), "a\r\nb");
}

TEST(WinClipStart, ARefusedEventFailsTheStartWithItsError)
{
    ScopedMachine machine;
    machine.setFault("CreateEventW", Json{{"lastError", 0x5AF}, {"times", 1}});
    WinClip clip;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(clip.start());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "clipboard monitor: CreateEvent failed, error 0x5af\n");
    EXPECT_TRUE(clip.start());
}

namespace {

// Runs in a process of its own: the class is tried once per process.
int pollsAfterTheClassIsRefused()
{
    ScopedMachine machine(R"({"countCalls": ["RegisterClassExW"]})");
    machine.setFault("RegisterClassExW", Json{{"lastError", 8}, {"times", 1}});
    Reports reports;
    WinClip first;
    first.setListener(reports.listener());
    if (!first.start())
        return 1;
    machine.copyToClipboard(Json{{"text", "polled"}});
    if (reports.waitFor(1) != std::vector<std::string>{"polled"})
        return 2;
    first.stop();
    // The class would register now, but the outcome of the one attempt holds.
    WinClip second;
    second.setListener(reports.listener());
    second.start();
    machine.copyToClipboard(Json{{"text", "still polled"}});
    if (reports.waitFor(2).size() != 2)
        return 3;
    second.stop();
    return winshim::intOf(machine.observed()["calls"]["RegisterClassExW"]) == 1 ? 0 : 4;
}

} // namespace

TEST(WinClipProcess, ARefusedClassSendsEveryMonitorOfTheProcessToPolling)
{
    SKIP_UNDER_EMULATION("each case runs in a fresh copy of the test program");
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::exit(pollsAfterTheClassIsRefused()), testing::ExitedWithCode(0), "");
}
