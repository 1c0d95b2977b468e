#include "common/windows/WindowsBuild.h"
#include "common/windows/TimerResolutionHold.h"

#include "tests/support/Emulation.h"
#include "winshim/base/ShimControl.h"

#include <gtest/gtest.h>

#include <functional>

using namespace Vymora;

TEST(TimerResolutionTest, CountsHoldsAcrossOwnersAndTheSessionSwitch)
{
    TimerResolutionHold capture;
    TimerResolutionHold other;
    const struct {
        const char *step;
        std::function<void()> act;
        long begins;
        long ends;
    } steps[] = {
        {"release of a hold never taken", [&] { capture.release(); }, 0, 0},
        {"drop with nothing held", [] { setTimerResolution(false); }, 0, 0},
        {"first hold raises", [&] { capture.set(true); }, 1, 0},
        {"same state again", [&] { capture.set(true); }, 1, 0},
        {"second owner", [&] { other.set(true); }, 1, 0},
        {"sessions connect", [] { setSessionTimerResolution(true); }, 1, 0},
        {"another session", [] { setSessionTimerResolution(true); }, 1, 0},
        {"first owner drops", [&] { capture.set(false); }, 1, 0},
        {"sessions gone", [] { setSessionTimerResolution(false); }, 1, 0},
        {"last owner releases", [&] { other.release(); }, 1, 1},
        {"released again", [&] { other.release(); }, 1, 1},
        {"sessions alone", [] { setSessionTimerResolution(true); }, 2, 1},
        {"sessions off", [] { setSessionTimerResolution(false); }, 2, 2},
        {"sessions off twice", [] { setSessionTimerResolution(false); }, 2, 2},
    };
    const winshim::TimerPeriodCalls base = winshim::timerPeriodCalls();
    for (const auto &s : steps) {
        s.act();
        const winshim::TimerPeriodCalls now = winshim::timerPeriodCalls();
        EXPECT_EQ(now.begin - base.begin, s.begins) << s.step;
        EXPECT_EQ(now.end - base.end, s.ends) << s.step;
    }
}

// The lookup happens once per process, so this runs in a fresh one.
TEST(TimerResolutionTest, DoesNothingWithoutWinmmsFunctions)
{
    SKIP_UNDER_EMULATION("the death test executes the test binary again, which only qemu-user can run");
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            winshim::setExportMissing("winmm.dll", "timeEndPeriod", true);
            TimerResolutionHold hold;
            hold.set(true);
            setSessionTimerResolution(true);
            hold.release();
            const winshim::TimerPeriodCalls calls = winshim::timerPeriodCalls();
            std::exit(calls.begin == 0 && calls.end == 0 && !hold.isHeld() ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

TEST(WindowsBuildTest, ReadsTheBuildAfreshAndGivesZeroWithoutTheFunction)
{
    EXPECT_EQ(queryWindowsBuild(), 22631u);
    winshim::setWindowsBuild(19045);
    EXPECT_EQ(queryWindowsBuild(), 19045u);
    winshim::setExportMissing("ntdll.dll", "RtlGetVersion", true);
    EXPECT_EQ(queryWindowsBuild(), 0u);
    winshim::clearMissingExports();
    winshim::setWindowsBuild(22631);
}
