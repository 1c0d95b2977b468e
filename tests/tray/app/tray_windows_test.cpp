// The Tray's windows: the Advanced window built on its engine while shown (from a minimal
// "qrc:/qml/Advanced.qml" of this test program) and gone before its engine, placement with its two
// tries, the room on the work area, and the toasts.
#include "tests/tray/app/support/WindowTestProcess.h"
#include "tray/app/Tray.h"
#include "tray/base/Settings.h"
#include "tray/base/TrayLog.h"
#include "tray/ui/PopupPlacement.h"

#include "tests/tray/app/support/Emissions.h"
#include "tests/support/EventWait.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QScreen>
#include <QWindow>

#include <climits>
#include <memory>

// At file scope: the resource's own functions are declared there. The program's own windows (linked
// in with the user interface) carry an Advanced window too; a missing one is missing from both.
static void unregisterAdvancedWindow()
{
    Q_CLEANUP_RESOURCE(advanced_window);
    Q_CLEANUP_RESOURCE(qml_windows);
}

static void registerAdvancedWindow()
{
    Q_INIT_RESOURCE(qml_windows);
    Q_INIT_RESOURCE(advanced_window);
}

namespace {

QWindow *findWindow(const QString &name)
{
    for (QWindow *window : QGuiApplication::topLevelWindows()) {
        if (window->objectName() == name)
            return window;
    }
    return nullptr;
}

// A tray and, built after it as the start-up builds them, its QML engine with the tray as "backend";
// torn down as the start-up does, the engine before the tray.
struct WindowRun {
    Settings settings;
    Tray tray{(startWindowTestProcess("tray_windows_test"), settings)};
    std::unique_ptr<QQmlApplicationEngine> engine = std::make_unique<QQmlApplicationEngine>();

    WindowRun()
    {
        engine->rootContext()->setContextProperty(QStringLiteral("backend"), &tray);
        tray.setEngine(engine.get());
    }

    ~WindowRun() { tray.setEngine(nullptr); }
};

TEST(AdvancedWindow, ItExistsOnlyWhileShown)
{
    WindowRun run;
    Emissions shown(&run.tray, &Tray::advShowChanged);
    run.tray.setAdvShow(true);
    EXPECT_EQ(shown.count, 1);
    QPointer<QWindow> window = findWindow(QStringLiteral("advanced"));
    ASSERT_TRUE(window);
    EXPECT_TRUE(window->isVisible());
    run.tray.setAdvShow(true);
    EXPECT_EQ(findWindow(QStringLiteral("advanced")), window.data()) << "a shown window is not built again";

    run.tray.setAdvShow(false);
    EXPECT_EQ(shown.count, 3);
    EXPECT_FALSE(run.tray.advShow());
    EXPECT_TRUE(window) << "deleted later: the call may come from the window itself";
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(window.isNull());
    run.tray.setAdvShow(false);
    EXPECT_EQ(shown.count, 4) << "hiding a hidden window still announces it";

    run.tray.focusAdv();
    EXPECT_TRUE(run.tray.advShow());
    EXPECT_TRUE(findWindow(QStringLiteral("advanced"))) << "the next showing builds a fresh one";
}

// The start-up destroys the engine before the tray: the window made on the engine must go first.
TEST(AdvancedWindow, ItGoesBeforeItsEngine)
{
    WindowRun run;
    run.tray.setAdvShow(true);
    QPointer<QWindow> window = findWindow(QStringLiteral("advanced"));
    ASSERT_TRUE(window);
    run.tray.setEngine(nullptr);
    EXPECT_TRUE(window.isNull()) << "dropped at once: no event loop runs at teardown";
    EXPECT_TRUE(run.tray.advShow());
    run.engine.reset();
    run.tray.setAdvShow(true);
    EXPECT_FALSE(findWindow(QStringLiteral("advanced"))) << "without an engine nothing is built";
}

TEST(AdvancedWindow, AMissingWindowIsLoggedAndStaysAsked)
{
    unregisterAdvancedWindow();
    {
        WindowRun run;
        Emissions shown(&run.tray, &Tray::advShowChanged);
        run.tray.setAdvShow(true);
        EXPECT_TRUE(run.tray.advShow());
        EXPECT_EQ(shown.count, 1);
        EXPECT_FALSE(findWindow(QStringLiteral("advanced")));
        TrayLog::instance().closeFile();
        EXPECT_TRUE(windowTestLogText().contains(QStringLiteral("could not build the Advanced window: qrc:/qml/Advanced.qml")))
            << windowTestLogText().toStdString();
        runEventsFor(20);
    }
    registerAdvancedWindow();
}

TEST(PlaceWindow, TheSameGeometryIsAppliedTwiceAtOneScale)
{
    startWindowTestProcess("tray_windows_test");
    Settings settings;
    Tray tray(settings);
    QWindow window;
    const QRect wanted(100, 80, 300, 200);
    const QRect elsewhere(5, 5, 50, 50);
    // Each refusal shows as the window left where something else put it.
    auto placedAgain = [&](const QRect &rect) {
        window.setGeometry(elsewhere);
        tray.placeWindow(&window, rect.x(), rect.y(), rect.width(), rect.height());
        return window.geometry() == rect;
    };
    EXPECT_TRUE(placedAgain(wanted));
    EXPECT_TRUE(placedAgain(wanted));
    EXPECT_FALSE(placedAgain(wanted));
    EXPECT_EQ(window.property("vyPutTries").toInt(), 2);

    const QRect moved(120, 80, 300, 200);
    EXPECT_TRUE(placedAgain(moved));
    EXPECT_TRUE(placedAgain(moved));
    EXPECT_FALSE(placedAgain(moved));

    // As if the window had been on a screen of another scale when last placed.
    window.setProperty("vyPutScale", window.devicePixelRatio() * 1.5);
    EXPECT_TRUE(placedAgain(moved));
    EXPECT_TRUE(placedAgain(moved));
    EXPECT_FALSE(placedAgain(moved));

    EXPECT_FALSE(placedAgain(QRect(0, 0, 0, 200))) << "a width of 0 does nothing";
    EXPECT_FALSE(placedAgain(QRect(0, 0, 200, 0)));
    QObject notAWindow;
    tray.placeWindow(&notAWindow, 1, 1, 10, 10);
    EXPECT_FALSE(notAWindow.property("vyPutRect").isValid());
}

TEST(RoomFor, TheWorkAreaLessFrameAndEdge)
{
    startWindowTestProcess("tray_windows_test");
    Settings settings;
    Tray tray(settings);
    const QRect area = availableRect(QGuiApplication::primaryScreen());
    ASSERT_FALSE(area.isEmpty());
    QWindow framedWindow;
    framedWindow.create();
    const QRect framed = area.marginsRemoved(framedWindow.frameMargins());
    EXPECT_EQ(tray.roomFor(nullptr, 0), area);
    EXPECT_EQ(tray.roomFor(nullptr, 10), area.adjusted(10, 10, -10, -10));
    QWindow window;
    EXPECT_EQ(tray.roomFor(&window, 10), framed.adjusted(10, 10, -10, -10));
    EXPECT_TRUE(window.handle()) << "the frame is read from a native window";
    EXPECT_EQ(tray.roomFor(&window, area.width()), framed) << "no room left";
    EXPECT_EQ(tray.roomFor(&window, INT_MAX), framed);
    EXPECT_EQ(tray.roomFor(&window, INT_MIN), framed);
    QObject notAWindow;
    EXPECT_EQ(tray.roomFor(&notAWindow, 10), area.adjusted(10, 10, -10, -10));
}

QList<QWidget *> toasts()
{
    QList<QWidget *> found;
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (widget->isVisible() && widget->findChild<QLabel *>())
            found.append(widget);
    }
    return found;
}

TEST(Toast, EachCallShowsOneAtTheTopRightForItsTime)
{
    startWindowTestProcess("tray_windows_test");
    Settings settings;
    Tray tray(settings);
    tray.showToast(QStringLiteral("Screen capture granted"), 300);
    tray.showToast(QStringLiteral("Again"), 600);
    const QList<QWidget *> shown = toasts();
    ASSERT_EQ(shown.size(), 2);
    const QRect area = availableRect(QGuiApplication::primaryScreen());
    for (QWidget *toast : shown) {
        EXPECT_EQ(toast->geometry(), QRect(area.right() - 16 - 340, area.top() + 16, 340, 72));
        EXPECT_TRUE(toast->windowFlags() & Qt::FramelessWindowHint);
        EXPECT_TRUE(toast->windowFlags() & Qt::WindowStaysOnTopHint);
        EXPECT_EQ(toast->palette().color(QPalette::Window), QColor(Qt::black));
    }
    QStringList texts{shown[0]->findChild<QLabel *>()->text(), shown[1]->findChild<QLabel *>()->text()};
    texts.sort();
    EXPECT_EQ(texts, (QStringList{QStringLiteral("Again"), QStringLiteral("Screen capture granted")}));
    EXPECT_TRUE(waitFor([] { return toasts().size() == 1; }));
    EXPECT_TRUE(waitFor([] { return toasts().isEmpty(); }));
    runEventsFor(20);
    EXPECT_TRUE(QApplication::topLevelWidgets().isEmpty()) << "closing deleted them";
}

} // namespace
