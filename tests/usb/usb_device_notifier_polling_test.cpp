// The USB device notifier on a system without CM_Register_Notification. The entry point is looked up
// once per process, so this case runs in a process of its own.
#include "server/usb/UsbDeviceNotifier.h"
#include "server/usb/UsbLog.h"
#include "tests/support/Ceiling.h"
#include "tests/support/FreshProcess.h"
#include "usb/support/SimBus.h"
#include "winshim/support/ScopedMachine.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace Vymora;

TEST(UsbDeviceNotifierPolling, MissingExportWarnsOnceAndWaitsRunToTheirEnd)
{
    SKIP_UNDER_EMULATION("the case runs in a fresh copy of the test program");
    inFreshProcess([] {
        ScopedMachine machine(R"({"faults": {"CM_Register_Notification": {"missing": true}}})");
        SimBus bus;
        UsbLog::setLevel(2);
        UsbDeviceNotifier notifier;
        Printed printed = capturePrinted([&] { notifier.start(nullptr); });
        EXPECT_EQ(printed.out,
                  "[usb] debug: this Windows has no CM_Register_Notification\n"
                  "[usb] warning: no USB device notifications on this system; falling back to polling\n");
        winshim::simUsbPlug(accessoryDevice(1, {4}, ""));
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(notifier.wait(600));
        EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(600));
        // Restarted, it warns again: the entry point is not looked up a second time, even once it is there.
        machine.edit([](winshim::Json &m) { m["faults"] = winshim::Json::object(); });
        printed = capturePrinted([&] {
            notifier.stop();
            notifier.start(nullptr);
        });
        UsbLog::setLevel(1);
        EXPECT_EQ(printed.out,
                  "[usb] debug: this Windows has no CM_Register_Notification\n"
                  "[usb] warning: no USB device notifications on this system; falling back to polling\n");
        std::thread waker([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            notifier.wake();
        });
        EXPECT_TRUE(notifier.wait(kWaitCeilingMs));
        waker.join();
    });
}
