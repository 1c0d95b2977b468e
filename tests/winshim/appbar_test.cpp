// The taskbar's position from the machine file, and the calls the shell refuses.
#include "winapi.h"

#include "tests/winshim/support/ScopedMachine.h"

#include <gtest/gtest.h>

TEST(AppBar, ReportsTheTaskbarOfTheMachine)
{
    ScopedMachine machine(R"({"taskbar": {"edge": "left", "rect": [0, 0, 62, 1200]}})");
    APPBARDATA data{};
    data.cbSize = sizeof(data);
    ASSERT_EQ(SHAppBarMessage(ABM_GETTASKBARPOS, &data), UINT_PTR(TRUE));
    EXPECT_EQ(data.uEdge, ABE_LEFT);
    EXPECT_EQ(data.rc.left, 0);
    EXPECT_EQ(data.rc.top, 0);
    EXPECT_EQ(data.rc.right, 62);
    EXPECT_EQ(data.rc.bottom, 1200);
}

TEST(AppBar, FailsWithoutATaskbarABadSizeOrAnotherMessage)
{
    ScopedMachine machine(R"({"taskbar": {"edge": "top", "rect": [0, 0, 1920, 40]}})");
    APPBARDATA data{};
    data.cbSize = sizeof(data) - 8;
    EXPECT_EQ(SHAppBarMessage(ABM_GETTASKBARPOS, &data), UINT_PTR(FALSE));
    EXPECT_EQ(SHAppBarMessage(ABM_GETTASKBARPOS, nullptr), UINT_PTR(FALSE));
    data.cbSize = sizeof(data);
    EXPECT_EQ(SHAppBarMessage(ABM_GETTASKBARPOS + 1, &data), UINT_PTR(FALSE));
    machine.setFault("SHAppBarMessage", winshim::Json{{"result", 0}});
    EXPECT_EQ(SHAppBarMessage(ABM_GETTASKBARPOS, &data), UINT_PTR(FALSE));
    machine.edit([](winshim::Json &m) { m.erase("taskbar"); m.erase("faults"); });
    EXPECT_EQ(SHAppBarMessage(ABM_GETTASKBARPOS, &data), UINT_PTR(FALSE));
}
