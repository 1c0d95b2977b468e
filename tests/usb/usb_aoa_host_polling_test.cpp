// The accessory host on a system without device notifications. The entry point is looked up once per
// process, so this case runs in a process of its own.
#include "server/usb/UsbAoaHost.h"
#include "server/usb/UsbFault.h"
#include "tests/support/FreshProcess.h"
#include "usb/support/HostRig.h"
#include "winshim/support/ScopedMachine.h"

#include <gtest/gtest.h>

using namespace Vymora;

// Nothing wakes the worker but a release, so a pipe whose accessory has gone stays held (failed)
// until its owner releases it: the worker's next look at the bus finds no accessory and searches on,
// still holding the pipe.
TEST(UsbAoaHostPolling, WithoutNotificationsOnlyAReleaseDropsThePipe)
{
    SKIP_UNDER_EMULATION("the case runs in a fresh copy of the test program");
    inFreshProcess([] {
        ScopedMachine machine(R"({"faults": {"CM_Register_Notification": {"missing": true}}})");
        SimBus bus;
        winshim::simUsbPlug(accessoryDevice(1, {4}, "R58M"));
        Output output;
        UsbAoaHost host;
        HostRecorder recorder(host);
        ASSERT_TRUE(host.start());
        ASSERT_TRUE(waitUntil([&] { return recorder.ready() == 1; }));
        winshim::simUsbUnplug("1-4");
        ASSERT_TRUE(waitUntil([&] { return recorder.stages().back() == UsbStageSearching; }));
        EXPECT_EQ(recorder.lost(), 0);
        host.releasePipe();
        ASSERT_TRUE(waitUntil([&] { return recorder.lost() == 1; }));
        EXPECT_EQ(host.status().stage, UsbStageSearching);
        host.stop();
        const std::string &text = output.text();
        EXPECT_NE(text.find("[usb] warning: no USB device notifications on this system; falling back to polling\n"),
                  std::string::npos);
        EXPECT_NE(text.find("[usb] device went away\n"), std::string::npos);
        EXPECT_EQ(text.find("left the bus"), std::string::npos);
        EXPECT_EQ(occurrences(text, "[usb] releasing the pipe\n"), 1);
    });
}

// A pipe whose accessory has gone is released only after the next look at the bus has switched a
// phone: the release leaves that phone's wait alone, and a phone that does not come back is reported.
TEST(UsbAoaHostPolling, AReleaseAfterASwitchLeavesTheSwitchedPhonesWait)
{
    SKIP_UNDER_EMULATION("the case runs in a fresh copy of the test program");
    inFreshProcess([] {
        ScopedMachine machine(R"({"faults": {"CM_Register_Notification": {"missing": true}}})");
        SimBus bus;
        winshim::simUsbPlug(accessoryDevice(1, {4}, "R58M"));
        Output output;
        UsbAoaHost::Intervals intervals;
        intervals.idleMs = 100;
        intervals.reenumWaitNs = 1'000'000'000;
        UsbAoaHost host(intervals);
        HostRecorder recorder(host);
        ASSERT_TRUE(host.start());
        ASSERT_TRUE(waitUntil([&] { return recorder.ready() == 1; }));
        winshim::simUsbPlug(normalPhone(0x04E8, 0x6860, {5}, 2, -1));
        winshim::simUsbUnplug("1-4");
        ASSERT_TRUE(waitUntil([&] { return recorder.reportedAt(UsbStageWaitingReenum).size() == 1; }));
        host.releasePipe();
        ASSERT_TRUE(waitUntil([&] { return recorder.lost() == 1; }));
        ASSERT_TRUE(waitUntil([&] { return recorder.faults(UsbFaultSwitchRefused) == 1; }));
        host.stop();
        EXPECT_NE(output.text().find("[usb] warning: device at 1-5 did not return in accessory mode\n"),
                  std::string::npos);
    });
}
