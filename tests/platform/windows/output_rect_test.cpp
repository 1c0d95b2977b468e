/*
 * Gives a simulated machine sets of small 64 by 48 displays, picks a capture target and checks
 * which display findOutputRect chooses. The rectangle and the monitor handle are checked
 * separately, and a last step covers a machine with no attached display. The capture target is
 * shared by the whole process, so the fixture restores it after each test.
 */
#include "server/platform/windows/OutputRect.h"

#include "server/base/CaptureTarget.h"
#include "tests/platform/windows/support/SmallDisplays.h"
#include "winshim/support/ScopedMachine.h"

#include "winapi.h"

#include <gtest/gtest.h>

#include <iterator>

using namespace Vymora;
using winshim::Json;

namespace {

class OutputRectTest : public ::testing::Test {
protected:
    void SetUp() override { savedTarget = currentCaptureTarget(); }
    void TearDown() override { setCurrentCaptureTarget(savedTarget); }

    ScopedMachine machine;
    CaptureTarget savedTarget;
};

} // namespace

TEST_F(OutputRectTest, FindOutputRectTakesTheNamedDisplayElseThePrimary)
{
    struct Case {
        Json monitors;
        const char16_t *name; // null: the primary
        RECT rect;
    } cases[] = {
        {Json::array({smallDisplay(1, 0, 0, true), smallDisplay(2, 64, 0, false)}), nullptr, {0, 0, 64, 48}},
        {Json::array({smallDisplay(1, 0, 0, true), smallDisplay(2, 64, 0, false)}), u"\\\\.\\DISPLAY2",
         {64, 0, 128, 48}},
        // A display that is gone, or named only by a prefix of its name, gives the primary.
        {Json::array({smallDisplay(1, 0, 0, true), smallDisplay(2, 64, 0, false)}), u"\\\\.\\DISPLAY9", {0, 0, 64, 48}},
        {Json::array({smallDisplay(1, 0, 0, true), smallDisplay(2, 64, 0, false)}), u"\\\\.\\DISPLAY", {0, 0, 64, 48}},
        // The primary need not come first; a detached one is passed over.
        {Json::array({smallDisplay(2, -64, 0, false), smallDisplay(1, 0, 0, true)}), nullptr, {0, 0, 64, 48}},
        {Json::array({smallDisplay(1, 0, 0, true), smallDisplay(2, 64, 0, false)}), nullptr, {0, 0, 64, 48}},
        // Without a primary the first attached display wins.
        {Json::array({smallDisplay(2, -64, 0, false), smallDisplay(1, 0, 0, false)}), nullptr, {-64, 0, 0, 48}},
    };
    // Until here row 5 equals row 0. Detaching its primary leaves only the second display, hence
    // the new rectangle. The index depends on the table's order, so a row inserted before it must
    // shift it too.
    cases[5].monitors[0]["attached"] = false;
    cases[5].rect = {64, 0, 128, 48};
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case &c = cases[i];
        machine.setMonitors(c.monitors);
        CaptureTarget target;
        // A null name keeps the target as constructed, which these rows rely on to mean the
        // primary. A name counts only together with primary set to false.
        if (c.name) {
            target.primary = false;
            target.deviceName = c.name;
        }
        setCurrentCaptureTarget(target);
        RECT rect{};
        HMONITOR monitor = nullptr;
        ASSERT_TRUE(findOutputRect(rect, &monitor)) << i;
        EXPECT_EQ(rect.left, c.rect.left) << i;
        EXPECT_EQ(rect.top, c.rect.top) << i;
        EXPECT_EQ(rect.right, c.rect.right) << i;
        EXPECT_EQ(rect.bottom, c.rect.bottom) << i;
        // The expected handle is looked up from the rectangle's top left corner, which lies inside
        // the display. The lookup gives null where there is no display, so the next check keeps
        // two nulls from passing as a match.
        EXPECT_EQ(monitor, MonitorFromPoint({c.rect.left, c.rect.top}, MONITOR_DEFAULTTONULL)) << i;
        EXPECT_NE(monitor, nullptr) << i;
        RECT again{};
        // The handle is optional: with a null pointer the call still succeeds and fills in the
        // rectangle.
        EXPECT_TRUE(findOutputRect(again, nullptr)) << i;
        EXPECT_EQ(again.left, rect.left) << i;
    }
    machine.edit([](Json &m) {
        for (Json &monitor : m["monitors"])
            monitor["attached"] = false;
    });
    // Starts with recognisable values to show that a failed search leaves the caller's rectangle
    // as it was; an overwritten left edge would no longer be 1.
    RECT rect{1, 2, 3, 4};
    EXPECT_FALSE(findOutputRect(rect, nullptr));
    EXPECT_EQ(rect.left, 1);
}
