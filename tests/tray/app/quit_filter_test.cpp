#include "tray/app/QuitEventFilter.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QTimer>

namespace {

// The quit protocol relies on QCoreApplication::quit() reaching the application object as a
// QEvent::Quit that a filter can hold back: the first quit is consumed, the second ends the loop.
TEST(QuitEventFilter, HoldsTheFirstQuitAndLetsTheSecondEndTheLoop)
{
    int argc = 1;
    char name[] = "quit_filter_test";
    char *argv[] = {name, nullptr};
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    int asked = 0;
    std::function<bool()> callback = [&asked] { return ++asked == 1; };
    QuitEventFilter filter;
    filter.callback = &callback;
    app.installEventFilter(&filter);

    QTimer::singleShot(0, [] { QCoreApplication::quit(); });
    QTimer::singleShot(200, [] { QCoreApplication::quit(); });
    QTimer::singleShot(5000, [] { QCoreApplication::exit(7); });
    EXPECT_EQ(app.exec(), 0);
    EXPECT_EQ(asked, 2);
}

TEST(QuitEventFilter, WithoutACallbackEveryQuitPasses)
{
    int argc = 1;
    char name[] = "quit_filter_test";
    char *argv[] = {name, nullptr};
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QuitEventFilter filter;
    app.installEventFilter(&filter);
    QTimer::singleShot(0, [] { QCoreApplication::quit(); });
    QTimer::singleShot(5000, [] { QCoreApplication::exit(7); });
    EXPECT_EQ(app.exec(), 0);
}

} // namespace
