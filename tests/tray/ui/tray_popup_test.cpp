// The popup controller: refusals without a window, the open line with its placement, the icon anchoring
// the popup, the reopen guard measured on a clock the test drives, and the foreground poll that closes
// the popup when another process comes to the front.
#include "tray/ui/TrayPopup.h"

#include "tests/tray/ui/support/UiTestSupport.h"
#include "tests/winshim/support/ScopedMachine.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScreen>
#include <QWindow>

#include <memory>

#include <unistd.h>

namespace {

// The application comes before the window the fixture holds.
struct UiProcess {
    UiProcess() { startUiTestProcess(); }
};

class TrayPopupTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        window.resize(360, 400);
        popup.attach(&window);
        popup.setClock([this] { return clock; });
        QObject::connect(&popup, &TrayPopup::openChanged, [this](bool open) { changes.append(open); });
    }

    UiProcess process;
    ScopedMachine machine; // no taskbar: the shell's answer is a bottom one
    QWindow window;
    TrayPopup popup;
    qint64 clock = 5000;
    QList<bool> changes;
};

TEST(TrayPopupWithoutWindow, RefusesToOpen)
{
    startUiTestProcess();
    TrayPopup popup;
    popup.open(TrayPopup::AppRequest);
    popup.toggle(TrayPopup::IconClick);
    EXPECT_EQ(recordsEndingWith(QStringLiteral("open refused (app-request): no window yet")), 1);
    EXPECT_EQ(recordsEndingWith(QStringLiteral("open refused (icon-click): no window yet")), 1);
}

TEST_F(TrayPopupTest, OpensInTheTaskbarCornerAndSaysWhere)
{
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    ASSERT_EQ(screen, QRect(0, 0, 800, 800)); // the offscreen screen, without a taskbar
    EXPECT_EQ(window.flags(), Qt::Tool | Qt::WindowStaysOnTopHint | Qt::FramelessWindowHint);
    popup.open(TrayPopup::SecondInstance);
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(window.geometry(), QRect(432, 392, 360, 400)); // 8 px inside the corner on build 22631
    EXPECT_EQ(recordsEndingWith(QStringLiteral("open (second-instance): bottom taskbar, icon not on it, at 432,392 "
                                               "360x400; screen 800x800 at 0,0, room 800x800 at 0,0, dpr 1")),
              1);
    EXPECT_EQ(recordsEndingWith(QStringLiteral("  the icon was not used: it reports 0x0 at 0,0 and the taskbar is "
                                               "800x0 at 0,800")),
              1);
    EXPECT_EQ(recordsEndingWith(QStringLiteral("act popup open (second-instance)")), 1);
    popup.open(TrayPopup::AppRequest); // already open: nothing happens
    EXPECT_EQ(changes, QList<bool>({true}));
}

TEST_F(TrayPopupTest, TheIconAnchorsThePopup)
{
    popup.setIconGeometry([] { return QRect(600, 770, 24, 24); });
    popup.open(TrayPopup::IconClick);
    EXPECT_EQ(window.geometry(), QRect(264, 392, 360, 400)); // right side on the icon's right side
    EXPECT_EQ(recordsEndingWith(QStringLiteral("open (icon-click): bottom taskbar, icon anchored, at 264,392 360x400; "
                                               "screen 800x800 at 0,0, room 800x800 at 0,0, dpr 1")),
              1);
}

TEST_F(TrayPopupTest, AReopenWithin300msOfACloseIsRefused)
{
    popup.toggle(TrayPopup::IconClick);
    ASSERT_TRUE(window.isVisible());
    clock = 6000;
    popup.toggle(TrayPopup::IconClick);
    EXPECT_FALSE(window.isVisible());
    clock = 6299;
    popup.toggle(TrayPopup::IconClick);
    EXPECT_FALSE(window.isVisible());
    EXPECT_EQ(recordsEndingWith(QStringLiteral("toggle refused (icon-click): closed 299ms ago, inside the 300ms "
                                               "reopen guard")),
              1);
    clock = 6300;
    popup.toggle(TrayPopup::IconClick);
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(changes, QList<bool>({true, false, true}));
}

TEST_F(TrayPopupTest, TheFirstToggleIsNeverGuardedEvenAtClockZero)
{
    clock = 0;
    popup.toggle(TrayPopup::IconClick);
    EXPECT_TRUE(window.isVisible());
}

TEST_F(TrayPopupTest, ClosingAClosedPopupSignalsNothing)
{
    popup.close(TrayPopup::OtherWindow);
    EXPECT_TRUE(changes.isEmpty());
    popup.open(TrayPopup::AppRequest);
    popup.close(TrayPopup::Shutdown);
    EXPECT_EQ(recordsEndingWith(QStringLiteral("act popup close (shutdown)")), 1);
    EXPECT_EQ(changes, QList<bool>({true, false}));
}

} // namespace

namespace {

TEST(TrayPopupSize, TheFirstSizeIsTakenAtOnceAndLaterOnesGathered)
{
    startUiTestProcess();
    ScopedMachine machine;
    QWindow window;
    TrayPopup popup;
    popup.attach(&window);
    popup.resize(0, 400); // not a size
    popup.resize(360, 400);
    EXPECT_EQ(window.size(), QSize(360, 400));
    popup.open(TrayPopup::AppRequest);
    ASSERT_EQ(window.geometry(), QRect(432, 392, 360, 400));

    int geometryChanges = 0;
    QObject::connect(&window, &QWindow::widthChanged, [&geometryChanges] { ++geometryChanges; });
    EXPECT_FALSE(window.property("settling").toBool());
    popup.resize(300, 400);
    popup.resize(320, 400);
    popup.resize(340, 420);
    EXPECT_EQ(window.size(), QSize(360, 400)); // nothing before the 32 ms have passed
    // Meanwhile the window says it is still fitting itself, so no picture is taken of the old size.
    EXPECT_TRUE(window.property("settling").toBool());
    ASSERT_TRUE(waitFor([&window] { return window.size() == QSize(340, 420); }));
    EXPECT_FALSE(window.property("settling").toBool());
    spin(100);
    EXPECT_EQ(geometryChanges, 1);
    EXPECT_EQ(window.geometry(), QRect(452, 372, 340, 420)); // still in the corner

    popup.resize(340, 420); // the size it has: no timer, no move
    spin(100);
    EXPECT_EQ(geometryChanges, 1);
}

// Content changed while the popup is closed: a hidden window does not lay its layouts out, so without
// a layout pass before the open the first frame would come at the previous height.
TEST(TrayPopupSize, ContentChangedWhileClosedOpensAtItsNewHeight)
{
    startUiTestProcess();
    ScopedMachine machine;
    QQmlEngine engine;
    QQmlComponent component(&engine);
    component.setData(R"(
        import QtQuick
        import QtQuick.Layouts
        ColumnLayout {
            property bool more: false
            spacing: 0
            Rectangle { Layout.preferredHeight: 100; Layout.preferredWidth: 360 }
            Rectangle { visible: more; Layout.preferredHeight: 60; Layout.preferredWidth: 360 }
        })",
                      QUrl());
    std::unique_ptr<QQuickItem> column(qobject_cast<QQuickItem *>(component.create()));
    ASSERT_TRUE(column) << component.errorString().toStdString();
    QQuickWindow window;
    column->setParentItem(window.contentItem());
    TrayPopup popup;
    popup.attach(&window);
    QObject::connect(column.get(), &QQuickItem::implicitHeightChanged, &popup,
                     [&] { popup.resize(360, int(column->implicitHeight())); });
    popup.resize(360, 100);
    popup.open(TrayPopup::AppRequest);
    ASSERT_EQ(window.geometry(), QRect(432, 692, 360, 100));
    popup.close(TrayPopup::AppRequest);

    column->setProperty("more", true);
    popup.open(TrayPopup::AppRequest);
    EXPECT_EQ(window.geometry(), QRect(432, 632, 360, 160)); // at once, not after a frame and 32 ms
    spin(100);
    EXPECT_EQ(window.geometry(), QRect(432, 632, 360, 160));
}

} // namespace

namespace {

TEST(TrayPopupDisplay, AChangeOfTheScreenReplacesThePopupAtTheSameSize)
{
    startUiTestProcess();
    ScopedMachine machine;
    QWindow window;
    TrayPopup popup;
    popup.attach(&window);
    popup.resize(360, 400);
    popup.open(TrayPopup::AppRequest);
    window.setGeometry(10, 10, 360, 400); // moved away; only a re-placement brings it back
    QScreen *screen = window.screen();
    ASSERT_TRUE(screen);
    emit screen->availableGeometryChanged(screen->availableGeometry());
    EXPECT_EQ(recordsEndingWith(QStringLiteral("display changed (the work area changed): dpr 1, window 360x400, "
                                               "content wants 360x400")),
              1);
    EXPECT_EQ(recordsEndingWith(QStringLiteral("act popup display-changed (the work area changed)")), 1);
    EXPECT_TRUE(waitFor([&window] { return window.geometry() == QRect(432, 392, 360, 400); }));
}

} // namespace

namespace {

using winshim::Json;

// What comes to the front after the popup has been there, and how long after the open the poll looks.
struct ForegroundCase {
    const char *what;
    Json front; // the machine's "foreground" member
    qint64 after;
    bool staysOpen;
};

class TrayPopupForeground : public TrayPopupTest {
protected:
    void putInFront(const Json &front)
    {
        machine.edit([&front](Json &m) { m["foreground"] = front; });
    }

    // Opens the popup at clock 5000 and lets the poll see it in front and exposed.
    void openInFront()
    {
        window.resize(360, 400);
        popup.open(TrayPopup::IconClick);
        ASSERT_TRUE(waitFor([this] { return window.isExposed(); }));
        spin(50); // the expose event of a reopening may come after the window reads as exposed
        putInFront(Json{{"pid", getpid()}, {"window", quint64(window.winId())}});
        popup.pollForeground();
    }
};

TEST_F(TrayPopupForeground, AnotherProcessInFrontClosesThePopupOnlyAfter250ms)
{
    const Json other{{"pid", 999999}};
    const Json ownOther{{"pid", getpid()}};
    const ForegroundCase cases[] = {
        {"another process, at 249 ms", other, 249, true},          {"another process, at 250 ms", other, 250, false},
        {"another process, much later", other, 60000, false},      {"no window", Json("none"), 300, false},
        {"another window of this process", ownOther, 60000, true},
    };
    for (const ForegroundCase &c : cases) {
        SCOPED_TRACE(c.what);
        clock = 5000;
        openInFront();
        ASSERT_TRUE(window.isVisible());
        putInFront(c.front);
        clock = 5000 + c.after;
        popup.pollForeground();
        EXPECT_EQ(window.isVisible(), c.staysOpen);
        popup.close(TrayPopup::OtherWindow);
    }
    EXPECT_EQ(recordsEndingWith(QStringLiteral("act popup close (lost-foreground)")), 3);
}

TEST_F(TrayPopupForeground, APopupNeverInFrontIsNotClosedByThePoll)
{
    popup.open(TrayPopup::IconClick);
    ASSERT_TRUE(waitFor([this] { return window.isExposed(); }));
    putInFront(Json{{"pid", 999999}});
    clock = 9000;
    popup.pollForeground();
    EXPECT_TRUE(window.isVisible());
}

TEST_F(TrayPopupForeground, ThePollRunsEvery150msWhileOpen)
{
    openInFront();
    putInFront(Json{{"pid", 999999}});
    clock = 6000;
    EXPECT_TRUE(waitFor([this] { return !window.isVisible(); })); // the timer's own poll
    EXPECT_EQ(changes, QList<bool>({true, false}));
}

} // namespace
