// The USB device notifier: counted changes and wakes, waits that nothing but a change ends early, and
// the stand-in's device notifications from the simulated bus.
#include "server/usb/UsbDeviceNotifier.h"
#include "server/usb/UsbLog.h"
#include "tests/support/Wait.h"
#include "usb/support/SimBus.h"
#include "winshim/cfgmgr/CfgNotifyControl.h"
#include "winshim/support/ScopedMachine.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

using namespace Vymora;

namespace {

using Clock = std::chrono::steady_clock;

long long msSince(Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// A notifier running with a callback that counts its calls.
struct RunningNotifier {
    RunningNotifier() { notifier.start([this] { calls.fetch_add(1); }); }
    std::atomic<int> calls{0};
    UsbDeviceNotifier notifier;
};

} // namespace

TEST(UsbDeviceNotifier, ChangeBetweenWaitsIsNotLostEvenByAZeroWait)
{
    SimBus bus;
    RunningNotifier running;
    running.notifier.wake();
    EXPECT_TRUE(running.notifier.wait(0));
    EXPECT_EQ(running.calls.load(), 1);
    EXPECT_FALSE(running.notifier.wait(0));
}

TEST(UsbDeviceNotifier, SeveralChangesGiveOneTrueThenTheNextWaitTimesOut)
{
    SimBus bus;
    RunningNotifier running;
    for (int i = 0; i < 3; ++i)
        running.notifier.wake();
    EXPECT_TRUE(running.notifier.wait(kWaitCeilingMs));
    const Clock::time_point start = Clock::now();
    EXPECT_FALSE(running.notifier.wait(300));
    EXPECT_GE(msSince(start), 300);
    EXPECT_EQ(running.calls.load(), 3);
}

TEST(UsbDeviceNotifier, WakeFromAnotherThreadEndsAWaitEarly)
{
    SimBus bus;
    RunningNotifier running;
    const Clock::time_point start = Clock::now();
    std::thread waker([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        running.notifier.wake();
    });
    EXPECT_TRUE(running.notifier.wait(kWaitCeilingMs));
    waker.join();
    EXPECT_LT(msSince(start), 3000);
}

// The heartbeat broadcasts every 2 s; without a change, a 5 s wait still lasts 5 s.
TEST(UsbDeviceNotifier, HeartbeatDoesNotEndAWaitEarly)
{
    SimBus bus;
    RunningNotifier running;
    const Clock::time_point start = Clock::now();
    EXPECT_FALSE(running.notifier.wait(5000));
    EXPECT_GE(msSince(start), 5000);
}

TEST(UsbDeviceNotifier, StoppedNotifierAnswersFalseAtOnce)
{
    SimBus bus;
    UsbDeviceNotifier never;
    never.wake();
    Clock::time_point start = Clock::now();
    EXPECT_FALSE(never.wait(2000));
    EXPECT_LT(msSince(start), 500);

    RunningNotifier running;
    running.notifier.stop();
    running.notifier.wake();
    start = Clock::now();
    EXPECT_FALSE(running.notifier.wait(2000));
    EXPECT_LT(msSince(start), 500);
    EXPECT_EQ(winshim::cmRegistrations(), 0);
}

// A wake by hand may come from any thread while the owner stops and starts the notifier again (the
// accessory host does so when it rebuilds its USB stack): it must never see a callback half swapped.
TEST(UsbDeviceNotifier, WakesRaceSafelyWithRestarts)
{
    SimBus bus;
    UsbDeviceNotifier notifier;
    std::atomic<bool> done{false};
    std::atomic<int> calls{0};
    std::thread waker([&] {
        while (!done.load())
            notifier.wake();
    });
    for (int i = 0; i < 300; ++i) {
        // Captures too large for the function's own storage, so that a torn copy reads freed memory.
        const std::string label(64, char('a' + i % 26));
        notifier.start([&calls, label] { calls.fetch_add(label.size() == 64 ? 1 : 0); });
        notifier.stop();
    }
    done.store(true);
    waker.join();
    EXPECT_GT(calls.load(), 0);
}

TEST(UsbDeviceNotifier, SecondStartKeepsTheFirstCallback)
{
    SimBus bus;
    std::atomic<int> first{0}, second{0};
    UsbDeviceNotifier notifier;
    EXPECT_TRUE(notifier.start([&] { first.fetch_add(1); }));
    EXPECT_TRUE(notifier.start([&] { second.fetch_add(1); }));
    EXPECT_EQ(winshim::cmRegistrations(), 1);
    notifier.wake();
    EXPECT_EQ(first.load(), 1);
    EXPECT_EQ(second.load(), 0);
}

TEST(UsbDeviceNotifier, OnlyArrivalsAndRemovalsCount)
{
    SimBus bus;
    RunningNotifier running;
    for (CM_NOTIFY_ACTION other : {CM_NOTIFY_ACTION_DEVICEQUERYREMOVE, CM_NOTIFY_ACTION_DEVICEQUERYREMOVEFAILED,
                                   CM_NOTIFY_ACTION_DEVICEREMOVEPENDING, CM_NOTIFY_ACTION_DEVICEREMOVECOMPLETE})
        winshim::cmNotifyAll(other);
    EXPECT_FALSE(running.notifier.wait(100));
    EXPECT_EQ(running.calls.load(), 0);
    for (CM_NOTIFY_ACTION counted : {CM_NOTIFY_ACTION_DEVICEINTERFACEARRIVAL, CM_NOTIFY_ACTION_DEVICEINTERFACEREMOVAL}) {
        winshim::cmNotifyAll(counted);
        EXPECT_TRUE(running.notifier.wait(0)) << counted;
    }
    EXPECT_EQ(running.calls.load(), 2);
}

// The stand-in announces what comes and goes on the simulated bus, from a thread of its own.
TEST(UsbDeviceNotifier, PluggingAndUnpluggingWakeTheWaiter)
{
    SimBus bus;
    std::atomic<bool> otherThread{false};
    const std::thread::id self = std::this_thread::get_id();
    UsbDeviceNotifier notifier;
    notifier.start([&] { otherThread.store(std::this_thread::get_id() != self); });
    winshim::simUsbPlug(accessoryDevice(2, {3, 1}, "SIM1"));
    Clock::time_point start = Clock::now();
    EXPECT_TRUE(notifier.wait(kWaitCeilingMs));
    EXPECT_LT(msSince(start), 2000);
    // The callback runs after the change is counted and the waiter woken, so the wait may end first.
    EXPECT_TRUE(waitUntil([&] { return otherThread.load(); }));
    EXPECT_FALSE(notifier.wait(300));
    winshim::simUsbUnplug("2-3.1");
    start = Clock::now();
    EXPECT_TRUE(notifier.wait(kWaitCeilingMs));
    EXPECT_LT(msSince(start), 2000);
}

// A refused registration: one warning, the CONFIGRET at debug level, and waits that run to their end
// unless woken by hand.
TEST(UsbDeviceNotifier, RefusedRegistrationFallsBackToPolling)
{
    ScopedMachine machine(R"({"faults": {"CM_Register_Notification": {"result": 13}}})");
    SimBus bus;
    UsbLog::setLevel(2);
    UsbDeviceNotifier notifier;
    const Printed printed = capturePrinted([&] { notifier.start(nullptr); });
    UsbLog::setLevel(1);
    EXPECT_EQ(printed.out, "[usb] debug: CM_Register_Notification failed: 13\n"
                           "[usb] warning: no USB device notifications on this system; falling back to polling\n");
    EXPECT_EQ(winshim::cmRegistrations(), 0);
    winshim::simUsbPlug(accessoryDevice(1, {4}, ""));
    const Clock::time_point start = Clock::now();
    EXPECT_FALSE(notifier.wait(600));
    EXPECT_GE(msSince(start), 600);
    notifier.wake();
    EXPECT_TRUE(notifier.wait(0));
}
