// The capture source chooser on the stand-in: each --capture word and the automatic order with what it
// prints, and the display lookup that the other backends share. The Windows build is read once per
// process, so the build-number branches are proven by the black-box tests instead.
#include "server/base/CaptureTarget.h"
#include "server/base/ServerConfig.h"
#include "server/platform/windows/CaptureSourceChooser.h"
#include "tests/platform/windows/support/SmallDisplays.h"
#include "winshim/support/ScopedMachine.h"

#include "winapi.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

using namespace Vymora;
using winshim::Json;

namespace {

// The coordinates belong to the primary display set up below; the second one starts at x = 64, so
// a wrong display would change the line.
const char *const DdaLine = "capturing 64x48 at 0,0 through Desktop Duplication\n";
const char *const GdiLine = "capturing 64x48 at 0,0 through GDI\n";
const char *const WgcLine = "capturing 64x48 at 0,0 through Windows.Graphics.Capture\n";

// Gives each test two small displays and puts back the process-wide config and target afterwards,
// as choose() overwrites the backend in the config.
class ChooserTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        saved = serverConfig();
        savedTarget = currentCaptureTarget();
        // An empty maker, so that none set by an earlier test decides the source.
        setCaptureSourceMaker({});
        machine.setMonitors(Json::array({smallDisplay(1, 0, 0, true), smallDisplay(2, 64, 0, false)}));
    }

    void TearDown() override
    {
        serverConfig() = saved;
        setCurrentCaptureTarget(savedTarget);
    }

    // The chosen backend's name ("" for none), with what was printed on each stream.
    std::string choose(int backend, std::string &out, std::string &err)
    {
        serverConfig().captureBackend = backend;
        // Both captures start before the choice and end before source is destroyed, so they hold
        // what choosing and opening print and nothing from its destruction.
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        const std::unique_ptr<ICaptureSource> source = chooseCaptureSource();
        out = testing::internal::GetCapturedStdout();
        err = testing::internal::GetCapturedStderr();
        return source ? source->name() : "";
    }

    ScopedMachine machine;
    ServerConfig saved;
    CaptureTarget savedTarget;
};

} // namespace

TEST_F(ChooserTest, EachCaptureWordTakesItsBackendOrItsFallBacks)
{
    // Backends 1 to 3 print that they were asked for, then the line of the opened source. 4 falls
    // back to Desktop Duplication and reports that on stderr, while 5 and 6 give no source at all
    // rather than a substitute.
    struct Case {
        int backend;
        const char *name;
        std::string out;
        std::string err;
    } cases[] = {
        {0, "Desktop Duplication", DdaLine, ""},
        {1, "Desktop Duplication", std::string("capturing through Desktop Duplication, as asked\n") + DdaLine, ""},
        {2, "Windows.Graphics.Capture", std::string("capturing through Windows.Graphics.Capture, as asked\n") + WgcLine,
         ""},
        {3, "GDI", std::string("capturing through GDI, as asked\n") + GdiLine, ""},
        {4, "Desktop Duplication", std::string("capturing from the virtual display driver, as asked\n") + DdaLine,
         "the virtual display is not up yet; capturing through Desktop Duplication until it is\n"},
        {5, "", "", "--capture sck is a macOS backend; this build has no such path\n"},
        {6, "", "", "--capture cgds is a macOS backend; this build has no such path\n"},
        // Numbers outside the table choose automatically.
        {7, "Desktop Duplication", DdaLine, ""},
        {-1, "Desktop Duplication", DdaLine, ""},
    };
    for (const Case &c : cases) {
        std::string out, err;
        EXPECT_EQ(choose(c.backend, out, err), c.name) << c.backend;
        EXPECT_EQ(out, c.out) << c.backend;
        EXPECT_EQ(err, c.err) << c.backend;
    }
}

TEST_F(ChooserTest, WithoutDuplicationTheAutomaticOrderEndsInGdi)
{
    // Without either DLL the automatic order goes straight to GDI with no line about
    // Windows.Graphics.Capture, unlike the refused duplication in the next test.
    struct Case {
        const char *fault;
        Json entry;
        std::string err;
    } cases[] = {
        {"dxgi.dll", {{"missing", true}}, "this system has no DXGI; capturing through GDI\n"},
        {"d3d11.dll", {{"missing", true}}, "this system has no DXGI; capturing through GDI\n"},
    };
    for (const Case &c : cases) {
        // Dropping the earlier fault matters: with dxgi.dll still missing, the d3d11.dll case
        // would pass without being tested.
        machine.edit([](Json &m) { m["faults"] = Json::object(); });
        machine.setFault(c.fault, c.entry);
        std::string out, err;
        EXPECT_EQ(choose(0, out, err), "GDI") << c.fault;
        EXPECT_EQ(out, GdiLine) << c.fault;
        EXPECT_EQ(err, c.err) << c.fault;
    }
    // The virtual display's fall-backs end in GDI too.
    machine.edit([](Json &m) { m["faults"] = Json::object(); });
    // For backend 4 a refused duplication leads directly to GDI, although the automatic order
    // would take Windows.Graphics.Capture here.
    machine.setFault("DuplicateOutput", {{"result", 0x80070005}});
    std::string out, err;
    EXPECT_EQ(choose(4, out, err), "GDI");
    EXPECT_EQ(out, std::string("capturing from the virtual display driver, as asked\n") + GdiLine);
    EXPECT_EQ(err,
              "DuplicateOutput failed: 0x80070005\n"
              "the virtual display is not up yet; capturing through GDI until it is\n");
    // A GDI that will not open either, after Windows.Graphics.Capture would not, leaves the choice empty.
    machine.setFault("CreateForMonitor", {{"result", 0x80070057}});
    // The DuplicateOutput fault is still in force, so now all three sources fail.
    machine.setFault("GetDC", {{"lastError", 5}});
    EXPECT_EQ(choose(0, out, err), "");
    const std::string last = "nothing better would start; capturing through GDI\ncould not get the screen DC\n";
    // Just the end of the output is compared, as the lines of the earlier failures come before it.
    // The min keeps the start at 0 if err is shorter than last; the unsigned subtraction would
    // otherwise wrap and substr() throw.
    EXPECT_EQ(err.substr(err.size() - std::min(err.size(), last.size())), last);
}

TEST_F(ChooserTest, ARefusedDuplicationFallsBackToWindowsGraphicsCaptureThenToGdi)
{
    const std::string refused = "DuplicateOutput failed: 0x80070005\n"
                                "Desktop Duplication would not start; capturing through Windows.Graphics.Capture\n";
    machine.setFault("DuplicateOutput", {{"result", 0x80070005}});
    std::string out, err;
    EXPECT_EQ(choose(0, out, err), "Windows.Graphics.Capture");
    EXPECT_EQ(out, WgcLine);
    EXPECT_EQ(err, refused);

    // Added to the first fault, not replacing it, so the expected text is refused plus the new
    // lines.
    machine.setFault("CreateForMonitor", {{"result", 0x80070057}});
    EXPECT_EQ(choose(0, out, err), "GDI");
    EXPECT_EQ(out, GdiLine);
    EXPECT_EQ(err, refused + "CreateForMonitor failed: 0x80070057\nnothing better would start; capturing through GDI\n");
}

TEST_F(ChooserTest, OpenSourceKeepsOnlyWhatOpens)
{
    EXPECT_EQ(openSource(nullptr), nullptr);
    serverConfig().captureBackend = 1;
    testing::internal::CaptureStdout();
    std::unique_ptr<ICaptureSource> source = chooseCaptureSource();
    // Discards the opening lines, so the later capture shows what openSource() prints by itself.
    testing::internal::GetCapturedStdout();
    ASSERT_NE(source, nullptr);
    // Closed first so that openSource() has to open it anew; the expected text lacks the "as
    // asked" line because the backend is not chosen again.
    source->close();
    testing::internal::CaptureStdout();
    source = openSource(std::move(source));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), DdaLine);
    ASSERT_NE(source, nullptr);
}
