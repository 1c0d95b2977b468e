#include "server/host/DpiAwareness.h"

#include "winshim/base/ShimControl.h"
#include "winshim/console/ShimDpi.h"

#include <gtest/gtest.h>

// The lookups are kept for the life of the process, so this program checks one system: one whose
// user32 lacks the newest call, where shcore's per-monitor awareness is used instead.
TEST(DpiAwarenessTest, FallsBackToShcoreWhenTheContextCallIsMissing)
{
    winshim::setExportMissing("user32.dll", "SetProcessDpiAwarenessContext", true);
    Vymora::setDpiAwareness();
    winshim::clearMissingExports();
    EXPECT_EQ(winshim::processDpiAwareness(), winshim::DpiAwareness::PerMonitor);
}
