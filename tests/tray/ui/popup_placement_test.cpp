// Where the tray popup goes: the taskbar edge from the insets and the shell, the gap per Windows build,
// the work area rebuilt when Qt reports it off its screen, the taskbar strip, the icon on or off it,
// and the popup's corner aligned with the icon and clamped into the work area.
#include "tray/ui/PopupPlacement.h"
#include "tray/ui/TrayPopup.h"

#include "tests/tray/ui/support/UiTestSupport.h"
#include "tests/winshim/support/ScopedMachine.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QScreen>

namespace {

using winshim::Json;

const QRect fullHd(0, 0, 1920, 1080);

std::string text(const QRect &r)
{
    return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height()).toStdString();
}

TEST(TaskbarEdge, TheLargestInsetDecidesAndTiesGoBottomTopLeftRight)
{
    struct Case {
        QRect geometry;
        QRect available;
        Qt::Edge shell;
        Qt::Edge expected;
    };
    const Case cases[] = {
        {fullHd, QRect(0, 0, 1920, 1040), Qt::LeftEdge, Qt::BottomEdge},
        {fullHd, QRect(0, 40, 1920, 1040), Qt::BottomEdge, Qt::TopEdge},
        {fullHd, QRect(48, 0, 1872, 1080), Qt::BottomEdge, Qt::LeftEdge},
        {fullHd, QRect(0, 0, 1872, 1080), Qt::BottomEdge, Qt::RightEdge},
        {fullHd, QRect(40, 40, 1840, 1000), Qt::RightEdge, Qt::BottomEdge}, // all four equal
        {fullHd, QRect(40, 40, 1880, 1040), Qt::RightEdge, Qt::TopEdge},    // top and left equal
        {fullHd, QRect(40, 0, 1840, 1080), Qt::RightEdge, Qt::LeftEdge},    // left and right equal
        {fullHd, QRect(0, 10, 1920, 1030), Qt::BottomEdge, Qt::BottomEdge}, // 40 below beats 10 above
        {QRect(1920, 0, 2560, 1440), QRect(1920, 0, 2560, 1392), Qt::TopEdge, Qt::BottomEdge},
        // Without an inset, or with a work area Qt put off its screen, the shell's answer stands.
        {fullHd, fullHd, Qt::LeftEdge, Qt::LeftEdge},
        {fullHd, QRect(0, 0, 3840, 1040), Qt::RightEdge, Qt::RightEdge},
        {QRect(1920, 0, 1920, 1080), QRect(0, 0, 1920, 1040), Qt::TopEdge, Qt::TopEdge},
        {fullHd, QRect(), Qt::TopEdge, Qt::TopEdge},
    };
    for (const Case &c : cases)
        EXPECT_STREQ(taskbarEdgeName(taskbarEdgeFromInsets(c.geometry, c.available, c.shell)),
                     taskbarEdgeName(c.expected))
            << text(c.geometry) << " / " << text(c.available);
}

TEST(TaskbarEdge, TheShellAnswersWhereTheScreenHasNoInset)
{
    startUiTestProcess();
    QScreen *screen = QGuiApplication::primaryScreen();
    ASSERT_EQ(screen->availableGeometry(), screen->geometry()); // the offscreen screen has no taskbar
    struct Case {
        const char *machine;
        Qt::Edge expected;
    };
    const Case cases[] = {
        {R"({"taskbar": {"edge": "left", "rect": [0, 0, 48, 1080]}})", Qt::LeftEdge},
        {R"({"taskbar": {"edge": "top", "rect": [0, 0, 1920, 40]}})", Qt::TopEdge},
        {R"({"taskbar": {"edge": "right", "rect": [1872, 0, 1920, 1080]}})", Qt::RightEdge},
        {R"({"taskbar": {"edge": "bottom", "rect": [0, 1040, 1920, 1080]}})", Qt::BottomEdge},
        {R"({})", Qt::BottomEdge}, // no taskbar: the call fails
    };
    for (const Case &c : cases) {
        ScopedMachine machine(c.machine);
        EXPECT_STREQ(taskbarEdgeName(taskbarEdge(screen)), taskbarEdgeName(c.expected)) << c.machine;
        EXPECT_STREQ(taskbarEdgeName(taskbarEdge(nullptr)), taskbarEdgeName(c.expected)) << c.machine;
    }
}

TEST(TaskbarEdge, AFailedShellCallCountsAsBottom)
{
    ScopedMachine machine(R"({"taskbar": {"edge": "left", "rect": [0, 0, 48, 1080]}})");
    machine.setFault("SHAppBarMessage", Json{{"result", 0}});
    EXPECT_STREQ(taskbarEdgeName(taskbarEdge(nullptr)), "bottom");
}

TEST(PopupGap, FollowsTheWindowsBuild)
{
    const std::pair<unsigned, int> cases[] = {{0, 15},    {7601, 15}, {10239, 15}, {10240, 0},
                                              {19045, 0}, {21999, 0}, {22000, 8},  {22631, 8}};
    for (const auto &[build, gap] : cases)
        EXPECT_EQ(popupGapForBuild(build), gap) << build;
}

TEST(WorkArea, IsRebuiltInsideItsScreenAwayFromTheTaskbar)
{
    const QRect second(1920, 0, 1920, 1080);
    struct Case {
        QRect geometry;
        QRect available;
        Qt::Edge edge;
        QRect expected;
    };
    const Case cases[] = {
        {fullHd, QRect(0, 0, 1920, 1040), Qt::BottomEdge, QRect(0, 0, 1920, 1040)}, // inside: unchanged
        {second, QRect(0, 0, 1920, 1040), Qt::BottomEdge, QRect(1920, 0, 1920, 1040)},
        {second, QRect(0, 0, 1920, 1040), Qt::TopEdge, QRect(1920, 40, 1920, 1040)},
        {second, QRect(0, 0, 1872, 1080), Qt::LeftEdge, QRect(1968, 0, 1872, 1080)},
        {second, QRect(0, 0, 1872, 1080), Qt::RightEdge, QRect(1920, 0, 1872, 1080)},
        {second, QRect(), Qt::BottomEdge, second},
        {fullHd, QRect(0, 0, 3840, 2160), Qt::BottomEdge, fullHd},
        {fullHd, QRect(0, 0, 3840, 1040), Qt::TopEdge, QRect(0, 40, 1920, 1040)},
    };
    for (const Case &c : cases)
        EXPECT_EQ(text(workAreaWithin(c.geometry, c.available, c.edge)), text(c.expected))
            << text(c.geometry) << " / " << text(c.available) << " / " << taskbarEdgeName(c.edge);
}

TEST(WorkArea, NoScreenHasNone)
{
    EXPECT_TRUE(availableRect(nullptr).isNull());
}

TEST(TaskbarStrip, LiesBetweenTheScreenEdgeAndTheWorkArea)
{
    struct Case {
        QRect room;
        Qt::Edge edge;
        QRect expected;
    };
    const Case cases[] = {
        {QRect(0, 0, 1920, 1040), Qt::BottomEdge, QRect(0, 1040, 1920, 40)},
        {QRect(0, 40, 1920, 1040), Qt::TopEdge, QRect(0, 0, 1920, 40)},
        {QRect(48, 0, 1872, 1080), Qt::LeftEdge, QRect(0, 0, 48, 1080)},
        {QRect(0, 0, 1872, 1080), Qt::RightEdge, QRect(1872, 0, 48, 1080)},
        {fullHd, Qt::BottomEdge, QRect(0, 1080, 1920, 0)}, // no taskbar: an empty strip
    };
    for (const Case &c : cases)
        EXPECT_EQ(text(taskbarRect(fullHd, c.room, c.edge)), text(c.expected)) << taskbarEdgeName(c.edge);
}

TEST(IconOnTaskbar, AnIconOffTheStripDoesNotAnchor)
{
    const QRect strip(0, 1040, 1920, 40);
    const QRect onIt(1700, 1048, 24, 24);
    EXPECT_EQ(iconOnTaskbar(onIt, strip), onIt);
    EXPECT_TRUE(iconOnTaskbar(QRect(1700, 900, 24, 24), strip).isEmpty()); // in the overflow area
    EXPECT_EQ(iconOnTaskbar(onIt, QRect(0, 1080, 1920, 0)), onIt);         // no strip to test against
    EXPECT_TRUE(iconOnTaskbar(QRect(), strip).isEmpty());
}

TEST(PopupPosition, SitsByTheTaskbarAlignedWithTheIconAndInsideTheRoom)
{
    const QSize popup(360, 400);
    struct Case {
        QRect room;
        QSize size;
        Qt::Edge edge;
        int gap;
        QRect icon;
        QPoint expected;
    };
    const Case cases[] = {
        {fullHd, popup, Qt::BottomEdge, 8, QRect(), QPoint(1552, 672)},
        {fullHd, popup, Qt::BottomEdge, 0, QRect(), QPoint(1560, 680)},
        {fullHd, popup, Qt::BottomEdge, 15, QRect(), QPoint(1545, 665)},
        {QRect(0, 0, 1920, 1040), popup, Qt::BottomEdge, 8, QRect(1700, 1048, 24, 24), QPoint(1364, 632)},
        // An icon right of the corner position leaves it.
        {QRect(0, 0, 1920, 1040), popup, Qt::BottomEdge, 8, QRect(1900, 1048, 20, 24), QPoint(1552, 632)},
        // An icon near the left end would push the popup off the room: clamped.
        {QRect(0, 0, 1920, 1040), popup, Qt::BottomEdge, 8, QRect(0, 1048, 24, 24), QPoint(0, 632)},
        {QRect(0, 40, 1920, 1040), popup, Qt::TopEdge, 8, QRect(), QPoint(1552, 48)},
        {QRect(0, 40, 1920, 1040), popup, Qt::TopEdge, 8, QRect(1700, 8, 24, 24), QPoint(1364, 48)},
        {QRect(48, 0, 1872, 1080), popup, Qt::LeftEdge, 8, QRect(), QPoint(56, 672)},
        {QRect(48, 0, 1872, 1080), popup, Qt::LeftEdge, 8, QRect(12, 500, 24, 24), QPoint(56, 124)},
        {fullHd, popup, Qt::LeftEdge, 0, QRect(), QPoint(0, 680)},
        {QRect(0, 0, 1872, 1080), popup, Qt::RightEdge, 8, QRect(), QPoint(1504, 672)},
        {QRect(0, 0, 1872, 1080), popup, Qt::RightEdge, 8, QRect(1884, 100, 24, 24), QPoint(1504, 0)},
        {QRect(1920, 0, 2560, 1392), popup, Qt::BottomEdge, 8, QRect(), QPoint(4112, 984)},
        // Larger than the room: pinned to its left and top sides.
        {QRect(0, 0, 1920, 1040), QSize(2000, 1200), Qt::BottomEdge, 8, QRect(), QPoint(0, 0)},
    };
    for (const Case &c : cases) {
        const QPoint at = popupPosition(c.room, c.size, c.edge, c.gap, c.icon);
        EXPECT_EQ(at, c.expected) << text(c.room) << " " << taskbarEdgeName(c.edge) << " gap " << c.gap << " icon "
                                  << text(c.icon) << ": at " << at.x() << "," << at.y();
    }
}

TEST(PopupReasonName, NamesEachReasonAndShutdownBeyond)
{
    const std::pair<int, const char *> cases[] = {{0, "icon-click"},      {1, "second-instance"}, {2, "app-request"},
                                                  {3, "lost-foreground"}, {4, "other-window"},    {5, "shutdown"},
                                                  {9, "shutdown"}};
    for (const auto &[value, name] : cases)
        EXPECT_STREQ(popupReasonName(TrayPopup::Reason(value)), name) << value;
}

} // namespace
