// The display manager over simulated machines with the virtual display driver: mirroring, extending
// and resizing the virtual monitor, what the driver is told, giving the PC back its arrangement and
// scale, putting the monitor back after foreign changes, the stand-in for a shut lid, a monitor that
// never appears and a watcher that does not answer in time.
#include "tests/support/Wait.h"
#include "tests/winshim/support/ScopedMachine.h"

#include "server/platform/DisplayFactory.h"
#include "server/platform/windows/DisplayLog.h"
#include "server/platform/windows/DisplayScaleStore.h"
#include "server/platform/windows/DisplayTopology.h"
#include "server/platform/windows/StandInMode.h"
#include "server/platform/windows/WideText.h"
#include "server/platform/windows/WinDisplay.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

using namespace Vymora;
using winshim::Json;

namespace {

using Clock = std::chrono::steady_clock;

// The path ends in the same GUID that driverDevice() gives as the interface's class, there in
// upper case and here in lower case, so a change to one needs the same change to the other.
const char interfacePath[] = "\\\\?\\ROOT#DISPLAY#0000#{c6a7f9b4-3e2d-4b18-9a5c-7d1e0f84b62a}";
// Nothing here hands this number to the machine. It has to agree with the target id the simulated
// machine gives the driver's monitor, which the first mirroring test compares with the manager's
// state.
constexpr uint32_t driverTarget = 0x2400;

Json driverDevice()
{
    return Json{{"instanceId", "ROOT\\DISPLAY\\0000"},
                {"present", true},
                {"classGuid", "{4d36e968-e325-11ce-bfc1-08002be10318}"},
                {"hardwareIds", Json::array({"Root\\VymoraIdd"})},
                {"interfaces", Json::array({Json{{"class", "{C6A7F9B4-3E2D-4B18-9A5C-7D1E0F84B62A}"},
                                                 {"path", interfacePath}}})}};
}

// The lid starts open. What stands in driverSettings becomes the machine's "virtualDisplay" entry,
// so a test can change the driver's behaviour from there, as attachDelay does; with driver false
// the device list is empty.
std::string machineText(const Json &monitors, const Json &driverSettings = Json::object(), bool driver = true)
{
    Json machine = {{"lid", "open"}, {"monitors", monitors}, {"virtualDisplay", driverSettings}};
    machine["devices"] = driver ? Json::array({driverDevice()}) : Json::array();
    return machine.dump();
}

// The arguments go by position, and hidpi and mirror are neighbouring bools that the compiler will
// not tell apart: (true, 1584, 1184, false, true, 150) mirrors at plain density.
DisplayIntent intentOf(bool enabled, int32_t width, int32_t height, bool hidpi, bool mirror, int32_t scale)
{
    DisplayIntent intent;
    intent.enabled = enabled;
    intent.width = width;
    intent.height = height;
    intent.hidpi = hidpi;
    intent.mirror = mirror;
    intent.scalePercent = scale;
    return intent;
}

// The size is the first entry of the driver's own mode list, so asking for it adds no mode.
// nothingShown differs from it in the enabled flag alone.
const DisplayIntent mirrorTablet = intentOf(true, 1584, 1184, false, true, 150);
const DisplayIntent nothingShown = intentOf(false, 1584, 1184, false, true, 150);

bool fileExists(const std::string &path)
{
    struct stat info;
    return stat(path.c_str(), &info) == 0;
}

// A machine of its own for each test, its state files in a folder of their own and the display log
// in a file the test reads back.
class WinDisplayTest : public testing::Test {
protected:
    // The order matters: the folder comes from the machine, and both LOCALAPPDATA and the log must
    // be in place before the manager is made, so that its files and lines land in this test's
    // folder.
    void begin(const std::string &machine, WinDisplay::Intervals intervals = {})
    {
        machine_ = std::make_unique<ScopedMachine>(machine);
        appdata_ = machine_->folder() + "/appdata";
        mkdir(appdata_.c_str(), 0700);
        setenv("LOCALAPPDATA", appdata_.c_str(), 1);
        logPath_ = machine_->folder() + "/display.log";
        ASSERT_TRUE(DisplayLog::open(fromUtf8(logPath_)));
        display_ = std::make_unique<WinDisplay>(intervals);
    }

    void TearDown() override
    {
        // The manager goes first, while the simulated machine it works on still exists. The
        // variable is cleared last so that no later test inherits a folder of this one.
        display_.reset();
        machine_.reset();
        unsetenv("LOCALAPPDATA");
    }

    // The texts of the display log so far, past stamp and tag.
    std::vector<std::string> logTexts() const
    {
        std::ifstream in(logPath_);
        std::vector<std::string> texts;
        // Stamp and tag take the first 22 characters. A line no longer than that becomes an empty
        // text rather than being dropped, so there is one text for each line of the log.
        for (std::string line; std::getline(in, line);)
            texts.push_back(line.size() > 22 ? line.substr(22) : std::string());
        return texts;
    }

    // Counts over the whole log since begin(), not since the last call, so expected numbers add up
    // through a test. Matching by prefix lets a caller leave out an ending it cannot foretell,
    // such as the scale that was reached.
    int logCount(const std::string &prefix) const
    {
        int count = 0;
        for (const std::string &text : logTexts())
            count += text.compare(0, prefix.size(), prefix) == 0 ? 1 : 0;
        return count;
    }

    // Satisfied by count or more lines, including any written before the call, so it cannot tell a
    // new line from an old one with the same beginning. Tests that repeat a message put a
    // distinguishing number in the prefix or raise count.
    bool waitForLog(const std::string &prefix, int count = 1) const
    {
        return waitUntil([&] { return logCount(prefix) >= count; });
    }

    // A wait that succeeds has taken the change, and the next call needs another one. False means
    // that none came before the ceiling.
    bool waitForChange(std::chrono::milliseconds ceiling = kWaitCeiling) const
    {
        return waitUntil([&] { return display_->takeStateChange(); }, ceiling);
    }

    // The copy is taken inside edit() and does not follow later changes, so a test calls this
    // again for each fresh look.
    Json machineNow()
    {
        Json copy;
        machine_->edit([&](Json &m) { copy = m; });
        return copy;
    }

    // Returns a null Json when no monitor carries the driver mark, which is how a test sees that
    // the virtual monitor is gone.
    Json driverMonitor()
    {
        // The copy needs a name: a loop directly over machineNow()["monitors"] would run over part
        // of a temporary that is already destroyed.
        const Json machine = machineNow();
        for (const Json &entry : machine["monitors"])
            if (entry.value("driver", false))
                return entry;
        return Json();
    }

    // The record is expected to exist while the PC's own scale is changed and to be gone once that
    // scale has been given back.
    std::string scaleRecord() const { return appdata_ + "/Halvorne Vare/display-scale.txt"; }

    // Declared before display_, and members are destroyed in reverse order, so the machine
    // outlives the manager even where TearDown has not reset them.
    std::unique_ptr<ScopedMachine> machine_;
    std::unique_ptr<WinDisplay> display_;
    std::string appdata_;
    std::string logPath_;
};

// All three values must match for two looks to be equal. Two looks that found no primary display,
// each 0x0 at 0, are equal as well, so a test should first check that its reference look holds
// real values.
struct PanelLook {
    int32_t width = 0;
    int32_t height = 0;
    int scale = 0;
    bool operator==(const PanelLook &o) const { return width == o.width && height == o.height && scale == o.scale; }
};

// The scale is read only after the display and its size were found; without a primary display the
// look stays all zeros.
PanelLook primaryLook()
{
    PanelLook look;
    DisplayPathId primary;
    if (primaryDisplay(primary) && desktopSize(primary, look.width, look.height))
        look.scale = getScale(primary);
    return look;
}

} // namespace

// The rows go down the order of preference: measured in this run, then the record file, then the
// panel's preferred mode, then a fixed size. The first row also has a valid record, which shows
// that the measurement beats it.
TEST(StandInMode, TheBestKnownSizeWins)
{
    PanelMode measured;
    measured.width = 1280;
    measured.height = 800;
    measured.scalePercent = 125;
    // 2880x1800 occurs in no other source, so the size alone tells which source was chosen.
    Json panelOnly = ScopedMachine::panelMonitors();
    panelOnly[0]["preferredWidth"] = 2880;
    panelOnly[0]["preferredHeight"] = 1800;
    struct Case {
        const char *what;
        Json monitors;
        PanelMode measured;
        // A null pointer means that no record file is written at all, unlike the row whose file
        // exists but holds a width of 0.
        const char *record;
        // The panel's preferred mode brings a size but no percentage, hence the expected scale of
        // 0 in those rows.
        int32_t width, height, scale;
        const char *source;
    } cases[] = {
        {"measured in this run", panelOnly, measured, "1920 1200 150\nx\n", 1280, 800, 125,
         "measured while the lid was open"},
        {"remembered by an earlier run", panelOnly, PanelMode(), "1920 1200 175\nx\n", 1920, 1200, 175,
         "remembered from an earlier run"},
        {"a record of width 0 is no record", panelOnly, PanelMode(), "0 1200 150\n", 2880, 1800, 0,
         "the panel's own preferred mode"},
        {"the built-in panel's preferred mode", panelOnly, PanelMode(), nullptr, 2880, 1800, 0,
         "the panel's own preferred mode"},
        {"no built-in panel, nothing known", ScopedMachine::mirroredMonitors(), PanelMode(), nullptr, 1584, 1184, 150,
         "nothing known about this PC's screen, so the ZT-4's own"},
    };
    for (const Case &c : cases) {
        // Each row gets a machine and folder of its own; otherwise the record written for one row
        // would still be there for the rows that expect none.
        ScopedMachine machine(machineText(c.monitors));
        const std::string appdata = machine.folder() + "/appdata";
        mkdir(appdata.c_str(), 0700);
        mkdir((appdata + "/Halvorne Vare").c_str(), 0700);
        setenv("LOCALAPPDATA", appdata.c_str(), 1);
        // The stream is a temporary, closed at the end of this statement, so the record is on disk
        // before choose() looks for it.
        if (c.record)
            std::ofstream(appdata + "/Halvorne Vare/panel-mode.txt") << c.record;
        const StandInMode chosen = StandInMode::choose(c.measured);
        EXPECT_EQ(chosen.width, c.width) << c.what;
        EXPECT_EQ(chosen.height, c.height) << c.what;
        EXPECT_EQ(chosen.scalePercent, c.scale) << c.what;
        EXPECT_STREQ(chosen.source, c.source) << c.what;
        unsetenv("LOCALAPPDATA");
    }
}

TEST_F(WinDisplayTest, MirrorsTheTabletModeAndTellsTheDriverNothingTheSecondTime)
{
    begin(machineText(ScopedMachine::panelMonitors()));
    ASSERT_TRUE(display_->apply(mirrorTablet));
    const DisplayState state = display_->state();
    EXPECT_TRUE(state.enabled);
    EXPECT_EQ(state.width, 1584);
    EXPECT_EQ(state.height, 1184);
    EXPECT_FALSE(state.hidpi);
    EXPECT_TRUE(state.mirror);
    EXPECT_EQ(state.scale, 150);
    EXPECT_FALSE(state.standin);
    EXPECT_EQ(state.virtualTargetId, driverTarget);
    DisplayPathId primary;
    ASSERT_TRUE(primaryDisplay(primary));
    EXPECT_EQ(state.primaryTargetId, primary.targetId);
    // While mirroring, the primary display shows the same picture, so capture stays on it.
    EXPECT_TRUE(display_->captureTarget().primary);
    EXPECT_EQ(logCount("attaching the monitor, preferring mode 0 of 6"), 1);
    EXPECT_EQ(display_->intent().width, 1584);

    EXPECT_FALSE(display_->takeStateChange()) << "the answer to a request is no change underneath";
    // The same request again must succeed without a second attach: the log line below shows that
    // the manager compared what the driver already has with what it would tell it.
    ASSERT_TRUE(display_->apply(mirrorTablet));
    EXPECT_EQ(logCount("already attached, preferring mode 0; nothing to tell it"), 1);
    EXPECT_FALSE(display_->takeStateChange()) << "the same outcome again is no change";
}

// A size that is not among the driver's six modes is put behind them as entry 6. The second step
// replaces that entry instead of adding another, so the list has 7 modes after both 1000x800 and
// 1200x900.
TEST_F(WinDisplayTest, EverySizeOutsideTheListReachesTheDriverAndCaptureFollowsTheSeparateDisplay)
{
    begin(machineText(ScopedMachine::panelMonitors()));
    ASSERT_TRUE(display_->apply(mirrorTablet));
    struct Step {
        int32_t width, height;
    } steps[] = {{1000, 800}, {1200, 900}};
    for (const Step &s : steps) {
        ASSERT_TRUE(display_->apply(intentOf(true, s.width, s.height, false, false, 100))) << s.width;
        const Json driver = machineNow()["virtualDisplay"];
        EXPECT_EQ(driver["modes"].size(), 7u) << s.width;
        EXPECT_EQ(driver["modes"][6], Json::array({s.width, s.height})) << s.width;
        EXPECT_EQ(driver["preferred"], 6) << s.width;
        const DisplayState state = display_->state();
        EXPECT_EQ(state.width, s.width);
        EXPECT_EQ(state.height, s.height);
        EXPECT_FALSE(state.mirror);
        // A separate display has a picture of its own, so capture must leave the primary and name
        // the driver's monitor.
        const CaptureTarget target = display_->captureTarget();
        EXPECT_FALSE(target.primary);
        EXPECT_EQ(toUtf8(target.deviceName), driverMonitor()["name"].get<std::string>());
    }
    // The preferred index is 6 both times, yet the driver must be told twice, because the size
    // behind the index changed.
    EXPECT_EQ(logCount("telling the driver to prefer mode 6 of 7"), 2);

    display_->stop();
    // With the virtual display gone, capture falls back to the primary.
    EXPECT_TRUE(display_->captureTarget().primary);
    EXPECT_FALSE(display_->isStarted());
}

TEST_F(WinDisplayTest, HidpiDoublesTheBackingAndTheScaleIsClamped)
{
    begin(machineText(ScopedMachine::panelMonitors()));
    // The driver gets twice each side, 1584 x 2 = 3168 and 1184 x 2 = 2368, while the state keeps
    // reporting the size that was asked for. The scale of 90 is raised to 100.
    ASSERT_TRUE(display_->apply(intentOf(true, 1584, 1184, true, false, 90)));
    EXPECT_EQ(machineNow()["virtualDisplay"]["modes"][6], Json::array({3168, 2368}));
    DisplayState state = display_->state();
    EXPECT_EQ(state.width, 1584);
    EXPECT_EQ(state.height, 1184);
    EXPECT_TRUE(state.hidpi);
    EXPECT_EQ(state.scale, 100);
    EXPECT_EQ(driverMonitor()["width"], 3168);

    // 600 is cut to 500, which this monitor cannot reach at its size. The state must then report
    // the scale actually in force, somewhere between 100 and 500, and not the one requested.
    ASSERT_TRUE(display_->apply(intentOf(true, 1584, 1184, true, false, 600)));
    EXPECT_EQ(logCount("scaling 100% -> 500% (attempt 1 of 3)"), 1);
    EXPECT_EQ(logCount("the scale did not reach 500%; it is "), 1);
    state = display_->state();
    EXPECT_GT(state.scale, 100);
    EXPECT_LT(state.scale, 500);
}

TEST_F(WinDisplayTest, SwitchingOffPutsThePcBackAndStoppingLeavesNoRegistration)
{
    begin(machineText(ScopedMachine::panelMonitors()));
    const PanelLook before = primaryLook();
    // Guards the comparisons below: had the first look failed, a second failed look would equal it
    // and the test would pass without proving anything.
    ASSERT_EQ(before.scale, 150);
    ASSERT_TRUE(display_->apply(mirrorTablet));
    EXPECT_TRUE(fileExists(scaleRecord()));
    EXPECT_EQ(primaryLook().width, 1584) << "the clone group takes the tablet's size";

    ASSERT_TRUE(display_->apply(nothingShown));
    EXPECT_FALSE(display_->state().enabled);
    EXPECT_EQ(primaryLook(), before);
    // A record left behind after the scale was restored would make a later run believe there is
    // still something to give back.
    EXPECT_FALSE(fileExists(scaleRecord()));
    EXPECT_TRUE(driverMonitor().is_null());

    // A second round, so that a registration left behind by the first would show.
    ASSERT_TRUE(display_->apply(mirrorTablet));
    // This time nothing asks for the display to be switched off first, so stop() itself has to
    // restore the arrangement and the scale.
    display_->stop();
    ASSERT_TRUE(display_->start());
    display_->stop();
    EXPECT_EQ(primaryLook(), before);
    EXPECT_EQ(machine_->observed()["power"]["registrations"], 0);
}

// However slowly the corrections go, the four changes count as one run: the window between them is an
// hour. A request is answered only once the watcher has finished what came before it, so each change
// is made after the correction of the one before.
TEST_F(WinDisplayTest, PutsTheMonitorBackThreeTimesAndThenStandsDown)
{
    WinDisplay::Intervals intervals;
    intervals.correctionWindowMs = 3600000;
    begin(machineText(ScopedMachine::panelMonitors()), intervals);
    const DisplayIntent extended = intentOf(true, 1584, 1184, false, false, 100);
    ASSERT_TRUE(display_->apply(extended));
    // Changes 1 to 3 are each answered by a correction with its own number; the fourth meets the
    // limit and must bring the standing down instead.
    for (int change = 1; change <= 4; ++change) {
        machine_->edit([](Json &m) {
            for (Json &entry : m["monitors"])
                if (entry.value("driver", false))
                    entry["attached"] = false;
        });
        if (change <= 3) {
            ASSERT_TRUE(waitForLog("putting it back: it is no longer on the desktop (correction "
                                   + std::to_string(change) + " of 3)"));
            ASSERT_TRUE(display_->apply(extended));
        }
    }
    ASSERT_TRUE(waitForLog("STANDING DOWN: it is no longer on the desktop, but it has been put back 3 times "
                           "already and keeps changing."));
    EXPECT_EQ(logCount("putting it back: "), 3);
}

TEST_F(WinDisplayTest, AMonitorThatNeverAppearsFailsAfterAboutFiveSeconds)
{
    // A delay of -1 keeps the simulated monitor from ever appearing after the driver was told to
    // attach it.
    begin(machineText(ScopedMachine::panelMonitors(), Json{{"attachDelay", -1}}));
    testing::internal::CaptureStderr();
    const Clock::time_point began = Clock::now();
    EXPECT_FALSE(display_->apply(mirrorTablet));
    const auto took = Clock::now() - began;
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("the virtual display never appeared in the display configuration"), std::string::npos);
    // The bound lies a little under five seconds to allow for timer slack. There is no upper
    // bound, so a slow machine does not fail the test.
    EXPECT_GE(took, std::chrono::milliseconds(4500));
    EXPECT_FALSE(display_->state().enabled);
    // The default of true makes a missing "attached" entry fail the check rather than pass it.
    EXPECT_FALSE(machineNow()["virtualDisplay"].value("attached", true)) << "the driver is detached";
}

// The request shows nothing, yet shutting the lid takes away the only screen, so the manager must
// act without being asked and report a state change.
TEST_F(WinDisplayTest, AShutLidOnAPanelOnlyLaptopBringsAStandIn)
{
    begin(machineText(ScopedMachine::panelMonitors()));
    ASSERT_TRUE(display_->apply(nothingShown));
    EXPECT_FALSE(display_->takeStateChange());

    machine_->setLid(false);
    ASSERT_TRUE(waitForChange());
    DisplayState state = display_->state();
    EXPECT_TRUE(state.enabled);
    EXPECT_TRUE(state.standin);
    EXPECT_FALSE(state.mirror);
    EXPECT_EQ(state.width, 1920);
    EXPECT_EQ(state.height, 1200);
    EXPECT_EQ(logCount("the lid was shut, and this PC has no screen left while a client is watching; putting a "
                       "display of ours in its place at 1920x1200 at 150% (measured while the lid was open)"),
              1);
    EXPECT_FALSE(display_->captureTarget().primary);

    // The same lid state again changes nothing, and a request to show nothing keeps the stand-in
    // without a word more.
    machine_->edit([](Json &m) { m["lid"] = "shut"; });
    ASSERT_TRUE(display_->apply(nothingShown));
    // The prefix does not match the earlier line, which begins "the lid was shut", so this counts
    // a separate message that must not be repeated.
    EXPECT_EQ(logCount("the lid is shut"), 1);
    EXPECT_EQ(logCount("this PC has no screen of its own to look at"), 0);
    EXPECT_TRUE(display_->state().standin);

    machine_->setLid(true);
    ASSERT_TRUE(waitForChange());
    state = display_->state();
    EXPECT_FALSE(state.enabled);
    EXPECT_FALSE(state.standin);
    EXPECT_EQ(logCount("the lid was opened, and this PC has a screen of its own again"), 1);
}

TEST_F(WinDisplayTest, AnExternalMonitorMeansNoStandIn)
{
    begin(machineText(ScopedMachine::laptopMonitors()));
    ASSERT_TRUE(display_->apply(nothingShown));
    machine_->setLid(false);
    // Waiting for this line first shows that the watcher has dealt with the lid; the quiet period
    // below would otherwise prove little.
    ASSERT_TRUE(waitForLog("the lid is shut; this PC has 2 display(s) on the desktop, 1 of them plugged in"));
    // A passing run sits through the whole wait, hence a ceiling much shorter than the usual one.
    EXPECT_FALSE(waitForChange(std::chrono::milliseconds(500)));
    EXPECT_FALSE(display_->state().enabled);
}

TEST_F(WinDisplayTest, ARequestWhileTheWatcherStillWorksIsAnsweredAtOnceAndAppliedNext)
{
    // The watcher stays on the first request for 8 s, far beyond the 1 s its caller waits: the second
    // request comes while it still works, however slow the machine.
    WinDisplay::Intervals intervals;
    intervals.applyTimeoutMs = 1000;
    begin(machineText(ScopedMachine::panelMonitors()), intervals);
    // The fault applies to one call, so the second request is carried out at normal speed.
    machine_->setFault("SetDisplayConfig", Json{{"delay", 8000}, {"times", 1}});
    testing::internal::CaptureStderr();
    const Clock::time_point began = Clock::now();
    EXPECT_FALSE(display_->apply(mirrorTablet));
    EXPECT_GE(Clock::now() - began, std::chrono::milliseconds(intervals.applyTimeoutMs));

    // Answered at once: a request that waited for the watcher would run out of time and say so again.
    EXPECT_FALSE(display_->apply(intentOf(true, 1200, 900, false, false, 100)));
    EXPECT_EQ(logCount("asked for 1200x900 lodpi"), 0) << "the watcher took it up before its earlier work";
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string late = "virtual display did not respond within 1000ms";
    EXPECT_NE(err.find(late), std::string::npos) << err;
    // The search resumes one character past the first match; finding nothing there means that the
    // timeout was reported once, by the first request alone.
    EXPECT_EQ(err.find(late, err.find(late) + 1), std::string::npos) << err;
    ASSERT_TRUE(waitForLog("asked for 1200x900 lodpi"));
    ASSERT_TRUE(waitForChange());
    // The first request may end in a change of its own, at width 1584, so changes are taken until
    // the second request's width shows. A wait that runs out ends the loop too, and the checks
    // below then fail.
    while (display_->state().width != 1200 && waitForChange()) {
    }
    EXPECT_FALSE(display_->takeStateChange());
    const DisplayState state = display_->state();
    EXPECT_TRUE(state.enabled);
    EXPECT_EQ(state.width, 1200);
    EXPECT_FALSE(state.mirror);
    // The intent is that of the latest request, even though its caller was answered with false.
    EXPECT_EQ(display_->intent().width, 1200);
}

TEST(DisplayFactory, APcThatCanRunTheDriverGetsAManager)
{
    ScopedMachine machine(machineText(ScopedMachine::panelMonitors()));
    // createDisplay() prints its line while it runs, so the capture has to begin before the call.
    testing::internal::CaptureStdout();
    const std::unique_ptr<SysDisplay> display = createDisplay();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "loaded display: ZaZirEzi\n");
    ASSERT_NE(display, nullptr);
    // Creating the manager does not start it.
    EXPECT_FALSE(display->isStarted());
    display->stop();
    EXPECT_FALSE(display->isStarted()) << "stopping a manager never started only clears started";
}
