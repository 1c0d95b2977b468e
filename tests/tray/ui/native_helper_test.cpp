// The shell helpers without an icon: the popup's drivers and the suppression during setup, the
// placing of the Advanced, setup and guide windows in the work area, the Advanced window's flags,
// and the answers that have nothing to report.
#include "tray/ui/NativeHelper.h"
#include "tray/ui/TrayPopup.h"

#include "tests/tray/ui/support/UiTestSupport.h"
#include "tests/winshim/support/ScopedMachine.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QScreen>
#include <QWindow>

namespace {

struct UiProcess {
    UiProcess() { startUiTestProcess(); }
};

class NativeHelperTest : public ::testing::Test {
protected:
    UiProcess process;
    ScopedMachine machine; // build 22631, no taskbar: the offscreen screen's 800x800 is the work area
    QWindow window;
};

TEST_F(NativeHelperTest, SuppressionKeepsTheSecondCopysOpenFromThePopup)
{
    NativeHelper::popup().attach(&window);
    NativeHelper::sizeMenu(360, 400);
    EXPECT_EQ(NativeHelper::menuWindow(), &window);
    NativeHelper::suppressMenu();
    NativeHelper::openMenu();
    EXPECT_FALSE(NativeHelper::menuVisible());
    NativeHelper::showIcon();
    NativeHelper::openMenu();
    EXPECT_TRUE(NativeHelper::menuVisible());
    EXPECT_EQ(window.geometry(), QRect(432, 392, 360, 400));
    NativeHelper::hideMenu();
    EXPECT_FALSE(NativeHelper::menuVisible());
    EXPECT_TRUE(NativeHelper::menuScreenRect().isEmpty());
}

TEST_F(NativeHelperTest, WindowsArePlacedInTheWorkArea)
{
    window.resize(200, 100);
    NativeHelper::centerAdv(&window);
    EXPECT_EQ(window.position(), QPoint(300, 350));
    NativeHelper::styleDebug(&window);
    EXPECT_EQ(window.position(), QPoint(0, 0));

    QWindow setup;
    setup.resize(300, 200);
    NativeHelper::styleSetup(&setup);
    EXPECT_EQ(setup.geometry(), QRect(500, 0, 300, 800)); // docked on the right, as tall as the area
    NativeHelper::reshowSetup();
    EXPECT_TRUE(setup.isVisible());

    QWindow guide;
    NativeHelper::styleGuide(&guide);
    EXPECT_EQ(guide.geometry(), QRect(0, 0, 800, 800));
    EXPECT_EQ(NativeHelper::getIconX(), -1); // no icon in these tests
    NativeHelper::hideGuide();
    EXPECT_EQ(NativeHelper::getIconX(), -1);
}

TEST_F(NativeHelperTest, ADestroyedSetupWindowIsNoLongerRegistered)
{
    {
        QWindow setup;
        NativeHelper::styleSetup(&setup);
    }
    NativeHelper::reshowSetup(); // must not touch the destroyed window
    SUCCEED();
}

TEST_F(NativeHelperTest, TheAdvancedWindowIsAFramelessDialogOnTopFromBuild10240)
{
    NativeHelper::styleAdv(&window);
    EXPECT_EQ(window.flags(), Qt::Dialog | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    NativeHelper::showAdv(&window);
    EXPECT_TRUE(window.isVisible());
    NativeHelper::hideAdv(&window);
    EXPECT_FALSE(window.isVisible());
}

TEST_F(NativeHelperTest, WidthsAreEmptyWhereTheNativeRectanglesCannotBeRead)
{
    EXPECT_EQ(NativeHelper::describeWidths(nullptr), QString());
    EXPECT_EQ(NativeHelper::describeWidths(&window), QString()); // no native window yet
    window.create();
    EXPECT_EQ(NativeHelper::describeWidths(&window), QString()); // offscreen: not an X window
}

} // namespace
