// The UI trace: notes per window, the visibility-loop verdict on a clock the test drives, the flags
// text, one watcher per window and the summary of the windows still alive.
#include "tray/diagnostics/UiTrace.h"
#include "tray/base/ActionTrace.h"
#include "tray/diagnostics/Watcher.h"

#include "tests/tray/ui/support/UiTestSupport.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QWindow>

#include <memory>

namespace {

qint64 fakeNow = 100000;

class UiTraceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        startUiTestProcess();
        setUiTraceClock([] { return fakeNow; });
        fakeNow += 100000; // every case starts far from the last one's changes and reports
        mark = int(logRecords().size());
    }
    void TearDown() override { setUiTraceClock({}); }

    // The records written since the case began.
    QStringList newRecords() const { return logRecords().mid(mark); }
    int newRecordsContaining(const QString &text) const
    {
        int count = 0;
        for (const QString &record : newRecords())
            count += record.contains(text) ? 1 : 0;
        return count;
    }
    // One visible change at base + offset on the trace clock.
    static void flip(QWindow &window, qint64 at)
    {
        fakeNow = at;
        window.setVisible(!window.isVisible());
    }

    int mark = 0;
};

TEST_F(UiTraceTest, SixChangesWithinTwoSecondsReportOneLoopThenWaitFiveSeconds)
{
    QWindow window;
    watchWindow(&window, QStringLiteral("flipper"));
    const qint64 base = fakeNow;
    for (int i = 0; i < 6; ++i)
        flip(window, base + i * 100);
    EXPECT_EQ(newRecordsContaining(QStringLiteral("LOOP flipper changed visibility 6 times in 500ms; recent "
                                                  "history follows")),
              1);
    const int historyLines = newRecordsContaining(QStringLiteral("  loop| +"));
    EXPECT_GE(historyLines, 6);
    EXPECT_LE(historyLines, Watcher::MaxHistoryLines);
    EXPECT_TRUE(loopDetected());

    flip(window, base + 600); // a seventh change, still inside the report gap
    EXPECT_EQ(newRecordsContaining(QStringLiteral("LOOP flipper")), 1);

    const qint64 later = base + 500 + 5000; // the report came at base + 500
    for (int i = 0; i < 6; ++i)
        flip(window, later + i * 10);
    EXPECT_EQ(newRecordsContaining(QStringLiteral("LOOP flipper")), 2);
}

TEST_F(UiTraceTest, FiveChangesWithinTwoSecondsNeverReport)
{
    QWindow window;
    watchWindow(&window, QStringLiteral("five"));
    const qint64 base = fakeNow;
    for (int burst = 0; burst < 4; ++burst) {
        for (int i = 0; i < 5; ++i)
            flip(window, base + burst * 2100 + i * 100);
    }
    EXPECT_EQ(newRecordsContaining(QStringLiteral("LOOP five")), 0);
}

// Quick clicks that each show or hide the window are the user's; a window that flips back by itself
// after a click, or whose turns the tray asks for on its own, is still a loop.
TEST_F(UiTraceTest, QuickTurnsEachAskedForByTheUserAreNoLoop)
{
    enum class Before { userAction, everyOtherUserAction, ownAction };
    struct Case {
        const char *name;
        Before before;
        int loops;
    };
    const Case cases[] = {
        {"clicks", Before::userAction, 0},
        {"bounces", Before::everyOtherUserAction, 1},
        {"own", Before::ownAction, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QWindow window;
        watchWindow(&window, QLatin1String(c.name));
        const qint64 base = fakeNow + 10000;
        for (int i = 0; i < 6; ++i) {
            if (c.before == Before::userAction || (c.before == Before::everyOtherUserAction && i % 2 == 0))
                traceUserAction(QStringLiteral("popup"), QStringLiteral("toggle"), QStringLiteral("icon-click"));
            else if (c.before == Before::ownAction)
                traceAction(QStringLiteral("popup"), QStringLiteral("toggle"), QStringLiteral("lost-foreground"));
            flip(window, base + i * 100);
        }
        EXPECT_EQ(newRecordsContaining(QStringLiteral("LOOP %1 changed visibility").arg(QLatin1String(c.name))),
                  c.loops);
    }
}

// A script the user started (the stage's walk) may hide a window and show it again in one step, as
// it stages the next dialog; its turns are no loop. A window that flips by itself between the
// script's steps still is one.
TEST_F(UiTraceTest, TurnsMadeByAScriptOfTheUsersAreNoLoop)
{
    struct Case {
        const char *name;
        bool flipsBetweenSteps;
        int loops;
    };
    const Case cases[] = {{"walk", false, 0}, {"walk-and-bounce", true, 1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QWindow window;
        watchWindow(&window, QLatin1String(c.name));
        const qint64 base = fakeNow + 10000;
        for (int step = 0; step < 3; ++step) {
            const qint64 at = base + step * 300;
            runAskedFor([&] {
                flip(window, at);
                flip(window, at + 10);
            });
            if (c.flipsBetweenSteps)
                flip(window, at + 100);
        }
        EXPECT_FALSE(askedForActRunning());
        EXPECT_EQ(newRecordsContaining(QStringLiteral("LOOP %1 changed visibility").arg(QLatin1String(c.name))),
                  c.loops);
    }
}

TEST_F(UiTraceTest, AChangeExactlyTwoSecondsOldStillCounts)
{
    QWindow window;
    watchWindow(&window, QStringLiteral("edge"));
    const qint64 base = fakeNow;
    for (int i = 0; i < 5; ++i)
        flip(window, base + i * 400);
    EXPECT_EQ(newRecordsContaining(QStringLiteral("LOOP edge")), 0);
    flip(window, base + 2000);
    EXPECT_EQ(newRecordsContaining(QStringLiteral("LOOP edge changed visibility 6 times in 2000ms")), 1);
}

TEST_F(UiTraceTest, TheHistoryKeepsTheLastTwentyFourNotes)
{
    QWindow window;
    watchWindow(&window, QStringLiteral("chatty"));
    const qint64 base = fakeNow;
    // Thirty changes three seconds apart never loop but fill the history past its bound.
    for (int i = 0; i < 30; ++i)
        flip(window, base + i * 3000);
    const qint64 burst = base + 30 * 3000;
    for (int i = 0; i < 6; ++i)
        flip(window, burst + i * 10);
    EXPECT_EQ(newRecordsContaining(QStringLiteral("LOOP chatty changed visibility 6 times")), 1);
    EXPECT_EQ(newRecordsContaining(QStringLiteral("  loop| ")), Watcher::MaxHistoryLines);
}

TEST_F(UiTraceTest, TheFirstNoteHasNoDeltaAndLaterOnesTheTimeBetween)
{
    QWindow window;
    watchWindow(&window, QStringLiteral("timed"));
    const qint64 base = fakeNow;
    flip(window, base);
    flip(window, base + 16);
    const QStringList records = newRecords();
    int first = -1;
    for (int i = 0; i < records.size() && first < 0; ++i)
        first = records[i].contains(QStringLiteral("timed visible=1")) ? i : -1;
    ASSERT_GE(first, 0);
    EXPECT_TRUE(records[first].endsWith(QStringLiteral("(+0ms)"))) << records[first].toStdString();
    EXPECT_EQ(newRecordsContaining(QStringLiteral("timed visible=0 exposed=0 geom=")), 1);
    EXPECT_EQ(newRecordsContaining(QStringLiteral("(+16ms)")), 1);
}

TEST(WindowFlagsText, NamesTheTypeThenTheHintsInOrder)
{
    struct Case {
        unsigned flags;
        const char *text;
    };
    const Case cases[] = {
        {0x5, "type=0x5"},
        {0x1, "Window"},
        {0x3, "Dialog"},
        {0xd, "ToolTip"},
        {0xf, "Splash"},
        {0x0, "type=0x0"},
        {0x9 | 0x800 | 0x40000 | 0x40000000, "Popup|Frameless|OnTop|NoShadow"},
        {0xb | 0x40000 | 0x800, "Tool|Frameless|OnTop"},
        {0x1 | 0x8000000 | 0x1000 | 0x2000000 | 0x400 | 0x80000 | 0x200000 | 0x4000000,
         "Window|OnBottom|NoFocus|NoInput|BypassWM|Customize|Title|Close"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(windowFlagsText(Qt::WindowFlags::fromInt(int(c.flags))).toStdString(), c.text) << c.flags;
}

TEST_F(UiTraceTest, ASecondWatchKeepsTheFirstName)
{
    QWindow window;
    watchWindow(&window, QStringLiteral("firstname"));
    watchWindow(&window, QStringLiteral("secondname"));
    watchWindow(nullptr, QStringLiteral("nothing"));
    flip(window, fakeNow);
    EXPECT_EQ(newRecordsContaining(QStringLiteral("firstname watching, flags=")), 1);
    EXPECT_EQ(newRecordsContaining(QStringLiteral("firstname visible=1")), 1);
    EXPECT_EQ(newRecordsContaining(QStringLiteral("secondname")), 0);
    EXPECT_EQ(newRecordsContaining(QStringLiteral("nothing")), 0);
}

TEST_F(UiTraceTest, TheSummaryLeavesOutDestroyedWindows)
{
    QWindow kept;
    watchWindow(&kept, QStringLiteral("keptwin"));
    flip(kept, fakeNow);
    auto gone = std::make_unique<QWindow>();
    watchWindow(gone.get(), QStringLiteral("gonewin"));
    gone.reset();
    uiSummary();
    EXPECT_EQ(newRecordsContaining(QStringLiteral("---- ui summary ----")), 1);
    EXPECT_EQ(newRecordsContaining(QStringLiteral("keptwin shows=1 hides=0 visible=1 exposed=")), 1);
    EXPECT_EQ(newRecordsContaining(QStringLiteral("gonewin shows=")), 0);
    EXPECT_EQ(newRecordsContaining(QStringLiteral("loopDetected=")), 1);
}

TEST_F(UiTraceTest, AnActionWithoutDetailHasNoParentheses)
{
    traceAction(QStringLiteral("menu"), QStringLiteral("close"), QString());
    traceAction(QStringLiteral("popup"), QStringLiteral("open"), QStringLiteral("icon-click"));
    const QStringList records = newRecords();
    ASSERT_EQ(records.size(), 2);
    EXPECT_TRUE(records[0].endsWith(QStringLiteral("act menu close")));
    EXPECT_TRUE(records[1].endsWith(QStringLiteral("act popup open (icon-click)")));
}

} // namespace

namespace {

TEST_F(UiTraceTest, FocusLinesNameTheWatchedWindowOrTheTitle)
{
    traceApplication();
    traceApplication(); // later calls connect nothing more
    QWindow watched;
    watchWindow(&watched, QStringLiteral("focused"));
    QWindow titled;
    titled.setTitle(QStringLiteral("Titled"));
    for (QWindow *window : {&watched, &titled}) {
        window->show();
        window->requestActivate();
        ASSERT_TRUE(waitFor([window] { return QGuiApplication::focusWindow() == window; }));
    }
    EXPECT_EQ(newRecordsContaining(QStringLiteral("focus -> focused")), 1);
    EXPECT_EQ(newRecordsContaining(QStringLiteral("focus -> Titled")), 1);
}

} // namespace
