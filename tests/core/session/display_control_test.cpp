// Display requests: which are applied, stored, refused or kept for after the apply in flight, the
// state the tray is told, and the start-up fallback.
#include "server/base/CaptureTarget.h"
#include "server/base/ServerConfig.h"
#include "server/core/session/DisplayControl.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <functional>
#include <vector>

using namespace Vymora;

namespace {

// QCoreApplication keeps references to argc and argv, so both must live as long as it does.
// Function-local statics give that, and they create the application once however many tests ask
// for it.
QCoreApplication &application()
{
    static int argc = 1;
    static char name[] = "display_control_test";
    static char *argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    return app;
}

// A display manager that applies every intent at once (or fails, when told to).
class FakeDisplay : public SysDisplay {
public:
    bool startResult = true;
    bool applyResult = true;
    bool started = false;
    int stops = 0;
    std::vector<DisplayIntent> applied;
    // Runs inside apply(), after the request is recorded but before the result is returned, so a
    // test can make new requests while one is in flight.
    std::function<void()> duringApply;
    DisplayState current;

    bool start() override { return started = startResult; }
    void stop() override
    {
        ++stops;
        started = false;
        // Clearing the state makes a stopped display report itself as disabled.
        current = DisplayState();
    }
    bool apply(const DisplayIntent &intent) override
    {
        // The request is recorded and the state updated even when applyResult is false, so a
        // failing apply can be seen in the list as well.
        applied.push_back(intent);
        current.enabled = intent.enabled;
        current.width = intent.width;
        current.height = intent.height;
        current.mirror = intent.mirror;
        current.requestID = 999; // the manager's own id never reaches the tray
        if (duringApply)
            duringApply();
        return applyResult;
    }
    DisplayIntent intent() const override { return DisplayIntent(); }
    DisplayState state() const override { return current; }
    bool isStarted() const override { return started; }
    bool takeStateChange() override { return false; }
    // A target other than the primary display, described as "display 2", lets a test see that the
    // capture moved here.
    CaptureTarget captureTarget() const override
    {
        CaptureTarget t;
        t.primary = false;
        t.index = 2;
        return t;
    }
};

// Size and mirroring keep the defaults of DisplayIntent, which the traces show as 1584x1184 and
// mirror=1. An empty origin is traced as "unknown".
DisplayIntent request(uint64_t id, bool enabled, const char *origin = "")
{
    DisplayIntent intent;
    intent.id = id;
    intent.enabled = enabled;
    intent.origin = origin;
    return intent;
}

class DisplayControlTest : public testing::Test {
protected:
    void SetUp() override
    {
        // The application object has to exist before a control is made, as the start-up fallback
        // needs Qt's event processing.
        application();
        // The capture target is shared by the whole process. Resetting it before and after keeps
        // one test's switch from becoming the next one's starting point.
        setCurrentCaptureTarget(CaptureTarget());
        serverConfig().standaloneDisplay = false;
    }
    void TearDown() override { setCurrentCaptureTarget(CaptureTarget()); }

    // A control whose factory hands out `fake` (none when makeDisplay is false).
    std::unique_ptr<DisplayControl> makeControl(bool makeDisplay = true)
    {
        DisplayControl::Host host;
        // The count is read through the fixture at the time of the call, so a test can connect a
        // client later by changing `sessions`.
        host.sessionCount = [this] { return sessions; };
        host.restartCaptureForDisplaySwitch = [this] { ++captureRestarts; };
        auto control = std::make_unique<DisplayControl>(host, [this, makeDisplay]() -> std::unique_ptr<SysDisplay> {
            if (!makeDisplay)
                return nullptr;
            ++factoryCalls;
            auto display = std::make_unique<FakeDisplay>();
            // The control receives ownership and the fixture keeps a plain pointer, which can be
            // used as long as the control holds on to the display.
            fake = display.get();
            return display;
        });
        // Each signal stores a copy of the state at that moment, so passing states such as "under
        // way" can be checked later. The lambda takes the raw pointer because the unique_ptr is
        // moved out on return.
        QObject::connect(control.get(), &DisplayControl::displayStateChanged, [this, c = control.get()] {
            reported.push_back(c->state());
        });
        return control;
    }

    // GoogleTest allows one stdout capture at a time, so calls to this must not be nested.
    std::string traces(const std::function<void()> &action)
    {
        testing::internal::CaptureStdout();
        action();
        return testing::internal::GetCapturedStdout();
    }

    int sessions = 0;
    int captureRestarts = 0;
    int factoryCalls = 0;
    // Null until the factory has run, which happens when a display is first needed and not when
    // the control is made.
    FakeDisplay *fake = nullptr;
    std::vector<DisplayState> reported;
};

// Timers fire only while events are processed. Sleeping for the same time would never let the
// fallback run.
void spinFor(int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

} // namespace

TEST_F(DisplayControlTest, DisablingWhenNothingRunsSettlesAtOnce)
{
    auto control = makeControl();
    bool result = false;
    const std::string out = traces([&] { result = control->applyDisplayIntent(request(7, false)); });
    EXPECT_TRUE(result);
    EXPECT_NE(out.find("|7|server|desired|origin=unknown,enabled=0,mode=1584x1184,hidpi=0,mirror=1\n"), std::string::npos) << out;
    EXPECT_NE(out.find("|7|server|settled|origin=unknown,already disabled\n"), std::string::npos) << out;
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_EQ(reported[0].requestID, 7u);
    // The tray gets a settled answer carrying its own id although nothing had to change, and no
    // display manager is created for it.
    EXPECT_TRUE(reported[0].settled);
    EXPECT_FALSE(reported[0].enabled);
    EXPECT_EQ(factoryCalls, 0);
}

TEST_F(DisplayControlTest, EnablingWithoutAClientIsStored)
{
    auto control = makeControl();
    const std::string out = traces([&] { EXPECT_TRUE(control->applyDisplayIntent(request(3, true, "tray"))); });
    EXPECT_NE(out.find("[Server] display intent stored (no client connected)"), std::string::npos);
    EXPECT_NE(out.find("|3|server|stored|origin=tray,no client connected"), std::string::npos) << out;
    // A stored request is answered as settled but not enabled, so the tray is not left waiting for
    // a client to connect. The intent stays in the control for later use.
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_TRUE(reported[0].settled);
    EXPECT_FALSE(reported[0].enabled);
    EXPECT_EQ(factoryCalls, 0);
    EXPECT_EQ(control->intent().id, 3u);
}

TEST_F(DisplayControlTest, NoDisplayManagerFailsSettled)
{
    sessions = 1;
    auto control = makeControl(false);
    bool result = true;
    const std::string out = traces([&] { result = control->applyDisplayIntent(request(4, true)); });
    // The factory returned null. The failure is still reported once and settled, with the id of
    // the request.
    EXPECT_FALSE(result);
    EXPECT_NE(out.find("|4|server|failed|origin=unknown,backend unavailable"), std::string::npos) << out;
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_EQ(reported[0].requestID, 4u);
    EXPECT_TRUE(reported[0].settled);
}

TEST_F(DisplayControlTest, ApplyReportsUnderWayThenSettledAndSwitchesCapture)
{
    sessions = 1;
    auto control = makeControl();
    const std::string out = traces([&] { EXPECT_TRUE(control->applyDisplayIntent(request(5, true))); });
    // The first report comes before the manager has finished and the second after it. Both carry
    // id 5 and not the 999 that the manager puts in its own state.
    ASSERT_EQ(reported.size(), 2u);
    EXPECT_FALSE(reported[0].settled);
    EXPECT_EQ(reported[0].requestID, 5u);
    EXPECT_TRUE(reported[1].settled);
    EXPECT_EQ(reported[1].requestID, 5u);
    EXPECT_TRUE(reported[1].enabled);
    EXPECT_EQ(currentCaptureTarget().describe(), "display 2");
    EXPECT_EQ(captureRestarts, 1);
    EXPECT_NE(out.find("[Server] capture switch: primary -> display 2"), std::string::npos);
    EXPECT_NE(out.find("|5|server|settled|origin=unknown,enabled=1,mode=1584x1184,mirror=1"), std::string::npos);

    fake->applyResult = false;
    traces([&] { EXPECT_FALSE(control->applyDisplayIntent(request(6, true))); });
    // A failed apply returns false but still ends in a settled report, so the tray can match the
    // answer to request 6.
    EXPECT_TRUE(reported.back().settled);
    EXPECT_EQ(reported.back().requestID, 6u);

    // When the last client leaves, the display is stopped and the capture returns to the primary
    // one, while the report keeps the id of the last request.
    traces([&] { control->lastSessionLeft(); });
    EXPECT_EQ(fake->stops, 1);
    EXPECT_EQ(reported.back().requestID, 6u);
    EXPECT_FALSE(reported.back().enabled);
    EXPECT_TRUE(currentCaptureTarget().primary);
}

TEST_F(DisplayControlTest, RequestsMadeDuringAnApplyKeepOnlyTheLastForAfterIt)
{
    sessions = 1;
    auto control = makeControl();
    traces([&] { control->applyDisplayIntent(request(1, true)); });
    fake->duringApply = [&] {
        fake->duringApply = nullptr;
        control->applyDisplayIntent(request(2, true));
        control->applyDisplayIntent(request(3, false));
    };
    const std::string out = traces([&] { control->applyDisplayIntent(request(4, true)); });
    // Request 4 is in flight when 2 and 3 arrive. Request 3 replaces the waiting 2, which is
    // traced as coalesced, and runs once 4 is done, so the manager sees 1, 4, 3.
    ASSERT_EQ(fake->applied.size(), 3u);
    EXPECT_EQ(fake->applied[1].id, 4u);
    EXPECT_EQ(fake->applied[2].id, 3u);
    EXPECT_NE(out.find("|2|server|coalesced|"), std::string::npos);
    EXPECT_EQ(control->state().requestID, 3u);
    EXPECT_TRUE(control->state().settled);
}

TEST_F(DisplayControlTest, RefusedRequestAnswersWithItsIdSettled)
{
    auto control = makeControl();
    const std::string out = traces([&] { control->refuseDisplayIntent(request(9, true), "mode 0x0 out of range"); });
    EXPECT_NE(out.find("|9|server|failed|origin=unknown,mode 0x0 out of range"), std::string::npos);
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_EQ(reported[0].requestID, 9u);
    EXPECT_TRUE(reported[0].settled);
    // A refusal is answered by the control itself and never gets as far as creating a display
    // manager.
    EXPECT_EQ(factoryCalls, 0);
}

TEST_F(DisplayControlTest, StartupFallbackAppliesTheStoredIntentUnlessOrientationCame)
{
    auto control = makeControl();
    // No client is connected yet, so request 11 is stored and becomes what the fallback applies
    // later.
    traces([&] { control->applyDisplayIntent(request(11, true)); });
    sessions = 1;
    control->firstSessionConnected();
    // An orientation that arrives before setup completes makes the fallback unnecessary, so none
    // is pending afterwards.
    control->clientOrientation(true);
    control->clientSetupComplete();
    EXPECT_FALSE(control->startupFallbackPending());

    // A new first connection forgets the earlier orientation; otherwise the fallback would not be
    // armed this time.
    control->firstSessionConnected();
    control->clientSetupComplete();
    ASSERT_TRUE(control->startupFallbackPending());
    // The extra 500 ms leave room for the timer to fire and the apply to finish.
    const std::string out = traces([] { spinFor(DisplayControl::startupFallbackMs + 500); });
    EXPECT_NE(out.find("|11|server|startup-ready|origin=unknown,client sent no orientation before fallback"),
              std::string::npos)
        << out;
    // The display manager exists only because the fallback ran; the earlier calls did not need
    // one.
    ASSERT_NE(fake, nullptr);
    ASSERT_EQ(fake->applied.size(), 1u);
    EXPECT_EQ(fake->applied[0].id, 11u);
}

// The start-up fallback applies a stored "off", which once sent the capture back to the primary display
// even from a monitor the tray had chosen. Only a display of our own is given back when it goes.
TEST_F(DisplayControlTest, ATargetTheTrayChoseStaysUntilADisplayOfOursTakesOver)
{
    auto control = makeControl();
    CaptureTarget second;
    second.primary = false;
    second.deviceName = u"\\\\.\\DISPLAY2";
    setCurrentCaptureTarget(second);
    // Nothing of the control's own is running, so switching off must neither move the capture nor
    // restart it.
    const std::string out = traces([&] { control->applyDisplayIntent(request(1, false)); });
    EXPECT_EQ(out.find("capture switch"), std::string::npos) << out;
    EXPECT_EQ(currentCaptureTarget(), second);
    EXPECT_EQ(captureRestarts, 0);

    sessions = 1;
    traces([&] { control->applyDisplayIntent(request(2, true)); });
    EXPECT_EQ(currentCaptureTarget().describe(), "display 2");
    traces([&] { control->lastSessionLeft(); });
    // The capture goes back to the primary display, not to the monitor chosen before the display
    // took over.
    EXPECT_TRUE(currentCaptureTarget().primary);
    // One restart for the switch to display 2 and one for the way back.
    EXPECT_EQ(captureRestarts, 2);
}
