/*
 * Checks the text forms of capture settings: backend names are parsed and printed, and capture
 * targets are described and compared. The cases set up no machine. The last check reads the
 * process-wide current target, so it holds only while no other test has left a different one set.
 */
#include "server/base/CaptureTarget.h"
#include "server/platform/windows/CaptureBackendRow.h"
#include "winapi.h"

#include <gtest/gtest.h>

using namespace Vymora;

TEST(CaptureBackendTest, ParsesEveryNameInAnyCase)
{
    const struct {
        const char *text;
        CaptureBackend backend;
    } accepted[] = {
        {"auto", CaptureBackend::Auto}, {"dda", CaptureBackend::Dda},   {"DDA", CaptureBackend::Dda},
        {"Duplication", CaptureBackend::Dda}, {"wgc", CaptureBackend::Wgc}, {"gdi", CaptureBackend::Gdi},
        {"idd", CaptureBackend::Idd},   {"sck", CaptureBackend::Sck},   {"cgds", CaptureBackend::Cgds},
        {"CG", CaptureBackend::Cgds},
    };
    for (const auto &c : accepted) {
        CaptureBackend backend = CaptureBackend::Gdi;
        EXPECT_TRUE(parseCaptureBackend(c.text, backend)) << c.text;
        EXPECT_EQ(backend, c.backend) << c.text;
    }
    for (const char *text : {"", "ddax", "dd", " dda", "dda ", "cgd", "gdi2"}) {
        // Starts at a value other than Auto, so a failed parse that reset the result would show.
        CaptureBackend backend = CaptureBackend::Gdi;
        EXPECT_FALSE(parseCaptureBackend(text, backend)) << '"' << text << '"';
        EXPECT_EQ(backend, CaptureBackend::Gdi);
    }
    CaptureBackend backend;
    EXPECT_FALSE(parseCaptureBackend(nullptr, backend));
}

TEST(CaptureBackendTest, NamesRoundTripAndUnknownNumbersAreAuto)
{
    // 0 to 6 are the seven backends with names of their own, so 7 and -1 are the nearest numbers
    // outside.
    for (int n = 0; n <= 6; ++n) {
        CaptureBackend back;
        ASSERT_TRUE(parseCaptureBackend(captureBackendName(CaptureBackend(n)), back));
        EXPECT_EQ(back, CaptureBackend(n));
    }
    EXPECT_STREQ(captureBackendName(CaptureBackend(7)), "auto");
    EXPECT_STREQ(captureBackendName(CaptureBackend(-1)), "auto");
}

TEST(CaptureTargetTest, DescribesAndComparesTargets)
{
    CaptureTarget primary;
    // A primary target ignores its index and device name in both describe() and comparison, and a
    // default-constructed target is primary.
    primary.index = 3;
    primary.deviceName = VY_W("\\\\.\\DISPLAY9");
    EXPECT_EQ(primary.describe(), "primary");
    EXPECT_EQ(primary, CaptureTarget());

    CaptureTarget numbered;
    numbered.primary = false;
    numbered.index = 2;
    EXPECT_EQ(numbered.describe(), "display 2");
    EXPECT_NE(numbered, primary);

    CaptureTarget named = numbered;
    // A device name takes precedence over the index, and the character outside ASCII comes out as
    // a question mark.
    named.deviceName = VY_W("\\\\.\\DISPLAY2\u00e9");
    EXPECT_EQ(named.describe(), "\\\\.\\DISPLAY2?");
    EXPECT_NE(named, numbered);
    EXPECT_TRUE(currentCaptureTarget().primary);
}
