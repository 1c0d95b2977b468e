#include "tray/app/QuitEventFilter.h"

#include "tests/support/Ceiling.h"
#include "tests/tray/app/support/WindowTestProcess.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTimer>

namespace {

// The quit protocol relies on QCoreApplication::quit() reaching the application object as a
// QEvent::Quit that a filter can hold back: the first quit is consumed, the second ends the loop. The
// application is the program's own, which its window cases share.
TEST(QuitEventFilter, HoldsTheFirstQuitAndLetsTheSecondEndTheLoop)
{
    startWindowTestProcess("quit_filter_test");
    QCoreApplication &app = *QCoreApplication::instance();
    int asked = 0;
    std::function<bool()> callback = [&asked] { return ++asked == 1; };
    QuitEventFilter filter;
    filter.callback = &callback;
    app.installEventFilter(&filter);

    QTimer::singleShot(0, [] { QCoreApplication::quit(); });
    QTimer::singleShot(200, [] { QCoreApplication::quit(); });
    QTimer::singleShot(kWaitCeilingMs, &filter, [] { QCoreApplication::exit(7); }); // gone with the filter
    EXPECT_EQ(app.exec(), 0);
    EXPECT_EQ(asked, 2);
}

TEST(QuitEventFilter, WithoutACallbackEveryQuitPasses)
{
    startWindowTestProcess("quit_filter_test");
    QCoreApplication &app = *QCoreApplication::instance();
    QuitEventFilter filter;
    app.installEventFilter(&filter);
    QTimer::singleShot(0, [] { QCoreApplication::quit(); });
    QTimer::singleShot(kWaitCeilingMs, &filter, [] { QCoreApplication::exit(7); }); // gone with the filter
    EXPECT_EQ(app.exec(), 0);
}

} // namespace
