// Waiting for a window: what finishes at once, what gives up, frames a still window is asked for, a
// window whose animations run or whose item is still settling, one frame connection per wait and
// window, and a continuation that runs exactly once.
#include "tray/diagnostics/Settler.h"
#include "tray/diagnostics/UiProbe.h"

#include "tests/tray/diagnostics/support/CaptureTestSupport.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QWindow>

#include <memory>

namespace {

// Counts the connections to its frame-swapped signal, which a wait makes.
class CountingWindow : public QQuickWindow {
public:
    int frameReceivers() const { return receivers(SIGNAL(frameSwapped())); }
};

class SettlerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        startCaptureTestProcess();
        UiProbe::setRectSource({});
        mark = int(logRecords().size());
    }
    int linesEndingWith(const QString &text) const
    {
        int count = 0;
        for (const QString &record : logRecords().mid(mark))
            count += record.endsWith(text) ? 1 : 0;
        return count;
    }
    // Shows the window and waits until it has drawn its first frame.
    static void showDrawn(QQuickWindow &window)
    {
        auto drawn = std::make_shared<bool>(false);
        QObject::connect(&window, &QQuickWindow::frameSwapped, &window, [drawn] { *drawn = true; });
        window.resize(120, 80);
        window.setColor(Qt::darkCyan);
        window.show();
        ASSERT_TRUE(waitFor([drawn] { return *drawn; }));
        waitFor([] { return false; }, 100); // nothing left to redraw
    }

    int mark = 0;
};

// A square of the given QML body shown in a window of its own; the window goes last.
struct Square {
    QQuickWindow window;
    QQmlEngine engine;
    std::unique_ptr<QQuickItem> item;

    explicit Square(const char *body)
    {
        QQmlComponent component(&engine);
        component.setData(QByteArray("import QtQuick\nRectangle { width: 20; height: 20; color: \"red\"\n")
                              + body + "\n}",
                          QUrl());
        item.reset(qobject_cast<QQuickItem *>(component.create()));
        if (item)
            item->setParentItem(window.contentItem());
    }
};

TEST_F(SettlerTest, NoTestAndNoWindowFinishesInsideSettleAfterOneLine)
{
    int runs = 0;
    settle({}, {}, false, 3000, [&runs] { ++runs; });
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(linesEndingWith(QStringLiteral("waiting ready=1 window=0 visible=0 exposed=0 shown=0")), 1);
    EXPECT_EQ(int(recordsContaining(QStringLiteral(" waiting "), mark).size()), 1);
}

TEST_F(SettlerTest, ATestThatStaysFalseGivesUpAtItsLimitAndStillContinues)
{
    QWindow window;
    window.resize(50, 50);
    window.show();
    ASSERT_TRUE(waitFor([&window] { return window.isExposed(); }));
    int runs = 0;
    QElapsedTimer clock;
    clock.start();
    settle([] { return false; }, [&window] { return &window; }, false, 3000, [&runs] { ++runs; });
    ASSERT_TRUE(waitFor([&runs] { return runs > 0; }));
    EXPECT_GE(clock.elapsed(), 3000);
    EXPECT_EQ(linesEndingWith(QStringLiteral("gave up waiting after 3000ms")), 1);
    EXPECT_EQ(linesEndingWith(QStringLiteral("waiting ready=0 window=1 visible=1 exposed=1 shown=0")), 1);
    waitFor([] { return false; }, 100);
    EXPECT_EQ(runs, 1);
}

TEST_F(SettlerTest, AVisibleWindowThatIsNotAQuickWindowFinishesAtOnce)
{
    QWindow window;
    window.resize(50, 50);
    window.show();
    ASSERT_TRUE(waitFor([&window] { return window.isExposed(); }));
    int runs = 0;
    settle(
        {}, [&window] { return &window; }, false, 3000, [&runs] { ++runs; });
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(linesEndingWith(QStringLiteral("waiting ready=1 window=1 visible=1 exposed=1 shown=0")), 1);
}

// The window drew long ago and nothing changes: only the frame each check asks for ends the wait.
TEST_F(SettlerTest, AQuickWindowWithNothingToRedrawStillSettles)
{
    QQuickWindow window;
    showDrawn(window);
    int runs = 0;
    settle(
        {}, [&window] { return &window; }, false, 5000, [&runs] { ++runs; });
    EXPECT_EQ(runs, 0);
    EXPECT_TRUE(waitFor([&runs] { return runs > 0; }));
    EXPECT_EQ(linesEndingWith(QStringLiteral("gave up waiting after 5000ms")), 0);
}

// A square sent across the window glides there: the wait ends only once it has arrived.
TEST_F(SettlerTest, AWindowSettlesOnlyOnceItsAnimationsHaveEnded)
{
    Square square("Behavior on x { NumberAnimation { duration: 400 } }");
    ASSERT_TRUE(square.item);
    showDrawn(square.window);
    square.item->setProperty("x", 100);
    qreal arrived = -1;
    settle(
        {}, [&square] { return &square.window; }, false, 20000, [&] { arrived = square.item->x(); });
    ASSERT_TRUE(waitFor([&arrived] { return arrived >= 0; }));
    EXPECT_EQ(arrived, 100);
    EXPECT_EQ(linesEndingWith(QStringLiteral("shown=0 moving=1")), 1);
    EXPECT_EQ(linesEndingWith(QStringLiteral("gave up waiting after 20000ms")), 0);
}

// An endless animation has no end to wait for.
TEST_F(SettlerTest, AnEndlessAnimationDoesNotHoldTheWait)
{
    Square square("NumberAnimation on x { from: 0; to: 100; duration: 400; loops: Animation.Infinite }");
    ASSERT_TRUE(square.item);
    showDrawn(square.window);
    int runs = 0;
    settle(
        {}, [&square] { return &square.window; }, false, 20000, [&runs] { ++runs; });
    ASSERT_TRUE(waitFor([&runs] { return runs > 0; }));
    EXPECT_EQ(linesEndingWith(QStringLiteral("gave up waiting after 20000ms")), 0);
    EXPECT_EQ(linesEndingWith(QStringLiteral(" moving=1")), 0);
}

// An item still fitting its window to what it shows says so: frames come and go and the wait holds
// until the item is done.
TEST_F(SettlerTest, AnItemThatIsStillSettlingHoldsTheWait)
{
    Square square("property bool settling: true");
    ASSERT_TRUE(square.item);
    showDrawn(square.window);
    int runs = 0;
    settle(
        {}, [&square] { return &square.window; }, false, 20000, [&runs] { ++runs; });
    auto frames = std::make_shared<int>(0);
    QObject::connect(&square.window, &QQuickWindow::frameSwapped, &square.window, [frames] { ++*frames; });
    for (int turn = 0; turn < 3; ++turn) {
        const int seen = *frames;
        square.window.update();
        ASSERT_TRUE(waitFor([frames, seen] { return *frames > seen; }));
    }
    EXPECT_EQ(runs, 0);
    EXPECT_EQ(linesEndingWith(QStringLiteral("shown=0 moving=1")), 1);
    square.item->setProperty("settling", false);
    ASSERT_TRUE(waitFor([&runs] { return runs > 0; }));
    EXPECT_EQ(linesEndingWith(QStringLiteral("gave up waiting after 20000ms")), 0);
}

// A continuation that asks is told how the wait ended: met in time, or given up at its limit, also
// when the window is there but never comes to rest.
TEST_F(SettlerTest, TheContinuationLearnsWhetherTheWaitWasMet)
{
    Square still("");
    Square busy("property bool settling: true");
    ASSERT_TRUE(still.item && busy.item);
    showDrawn(still.window);
    showDrawn(busy.window);
    struct Case {
        const char *what;
        ReadyTest ready;
        WindowSource window;
        bool met;
    };
    const Case cases[] = {
        {"ready, no window", {}, {}, true},
        {"never ready", [] { return false; }, {}, false},
        {"a still window", {}, [&still] { return &still.window; }, true},
        {"a window that never rests", {}, [&busy] { return &busy.window; }, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        int runs = 0;
        bool met = !c.met;
        settleOrGiveUp(c.ready, c.window, false, c.met ? 20000 : 300, [&runs, &met](bool outcome) {
            ++runs;
            met = outcome;
        });
        ASSERT_TRUE(waitFor([&runs] { return runs > 0; }));
        EXPECT_EQ(met, c.met);
    }
    EXPECT_EQ(linesEndingWith(QStringLiteral("gave up waiting after 300ms")), 2);
}

// With no rect source the window's own geometry is the shell's, so an initialised scene graph is
// enough.
TEST_F(SettlerTest, ByGeometryWithoutARectSourceEndsOnceTheSceneGraphIsUp)
{
    QQuickWindow window;
    showDrawn(window);
    ASSERT_TRUE(window.isSceneGraphInitialized());
    int runs = 0;
    settle(
        {}, [&window] { return &window; }, true, 5000, [&runs] { ++runs; });
    EXPECT_EQ(runs, 1);
}

TEST_F(SettlerTest, ByGeometryWaitsWhileTheShellShowsTheWindowShort)
{
    QQuickWindow window;
    showDrawn(window);
    UiProbe::setRectSource([](QWindow *shown) { return QRect(shown->position(), QSize(shown->width(), 10)); });
    int runs = 0;
    settle(
        {}, [&window] { return &window; }, true, 300, [&runs] { ++runs; });
    EXPECT_EQ(runs, 0);
    ASSERT_TRUE(waitFor([&runs] { return runs > 0; }));
    EXPECT_EQ(linesEndingWith(QStringLiteral("gave up waiting after 300ms")), 1);
    UiProbe::setRectSource({});
}

TEST_F(SettlerTest, TwoWaitsOnOneWindowEachConnectItOnce)
{
    CountingWindow window;
    showDrawn(window);
    const int before = window.frameReceivers();
    int first = 0;
    int second = 0;
    settle(
        {}, [&window] { return &window; }, false, 5000, [&first] { ++first; });
    settle(
        {}, [&window] { return &window; }, false, 5000, [&second] { ++second; });
    for (int i = 0; i < 5; ++i)
        recheckSettlers();
    EXPECT_EQ(window.frameReceivers(), before + 2);
    ASSERT_TRUE(waitFor([&] { return first > 0 && second > 0; }));
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 1);
}

// A frame after the finish, rechecks, and the limit running out afterwards must not run it again.
TEST_F(SettlerTest, TheContinuationNeverRunsTwice)
{
    QQuickWindow window;
    showDrawn(window);
    int runs = 0;
    settle(
        {}, [&window] { return &window; }, false, 200,
        [&runs, &window] {
            ++runs;
            emit window.frameSwapped();
            recheckSettlers();
        });
    ASSERT_TRUE(waitFor([&runs] { return runs > 0; }));
    emit window.frameSwapped();
    recheckSettlers();
    waitFor([] { return false; }, 400);
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(linesEndingWith(QStringLiteral("gave up waiting after 200ms")), 0);
}

// A continuation that finishes another pending wait: the recheck skips the finished one.
TEST_F(SettlerTest, ARecheckSkipsAWaitAnotherContinuationFinished)
{
    bool open = false;
    int firstRuns = 0;
    int secondRuns = 0;
    settle([&open] { return open; }, {}, false, 5000, [&firstRuns] { ++firstRuns; });
    settle([&open] { return open; }, {}, false, 5000,
           [&secondRuns] {
               ++secondRuns;
               recheckSettlers();
           });
    open = true;
    recheckSettlers();
    EXPECT_EQ(firstRuns, 1);
    EXPECT_EQ(secondRuns, 1);
}

} // namespace
