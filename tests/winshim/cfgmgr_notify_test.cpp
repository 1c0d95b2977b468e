// cfgmgr32's device-event registrations over the simulated USB bus: who hears which event, what the
// event carries, the fault plan, and an unregistration that waits for a callback still running.
#include "winapi.h"
#include "tests/support/Ceiling.h"
#include "winshim/cfgmgr/CfgNotifyControl.h"
#include "winshim/support/ScopedMachine.h"
#include "winshim/usb/SimUsbControl.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Heard {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::pair<CM_NOTIFY_ACTION, std::string>> events;

    bool waitFor(size_t count)
    {
        std::unique_lock<std::mutex> hold(lock);
        return changed.wait_for(hold, kWaitCeiling, [&] { return events.size() >= count; });
    }
};

DWORD CALLBACK record(HCMNOTIFICATION, PVOID context, CM_NOTIFY_ACTION action, PCM_NOTIFY_EVENT_DATA data, DWORD)
{
    auto *heard = static_cast<Heard *>(context);
    std::string link;
    for (const WCHAR *c = data->u.DeviceInterface.SymbolicLink; *c; ++c)
        link += char(*c);
    std::lock_guard<std::mutex> hold(heard->lock);
    heard->events.emplace_back(action, link);
    heard->changed.notify_all();
    return ERROR_SUCCESS;
}

CM_NOTIFY_FILTER interfaceFilter(const GUID &interfaceClass)
{
    CM_NOTIFY_FILTER filter;
    std::memset(&filter, 0, sizeof filter);
    filter.cbSize = sizeof filter;
    filter.FilterType = CM_NOTIFY_FILTER_TYPE_DEVICEINTERFACE;
    filter.u.DeviceInterface.ClassGuid = interfaceClass;
    return filter;
}

winshim::SimUsbDevice tablet()
{
    winshim::SimUsbDevice device;
    device.bus = 2;
    device.ports = {3, 1};
    device.vendorId = 0x18D1;
    device.productId = 0x2D01;
    device.serial = "SIM1";
    return device;
}

// Selects the simulated bus for the life of the object.
struct SimulatedBus {
    SimulatedBus() { setenv("WINSHIM_USB", "sim", 1); }
    ~SimulatedBus()
    {
        winshim::simUsbUnplugAll();
        unsetenv("WINSHIM_USB");
    }
};

const GUID otherClass = {0x1CA05180, 0xA699, 0x450A, {0x9A, 0x0C, 0xDE, 0x4F, 0xBE, 0x3D, 0xDD, 0x89}};

} // namespace

TEST(CfgMgrNotify, UsbRegistrationsHearArrivalsAndRemovals)
{
    SimulatedBus bus;
    Heard usb, other;
    CM_NOTIFY_FILTER usbFilter = interfaceFilter(GUID_DEVINTERFACE_USB_DEVICE);
    CM_NOTIFY_FILTER otherFilter = interfaceFilter(otherClass);
    HCMNOTIFICATION usbHandle = nullptr, otherHandle = nullptr;
    ASSERT_EQ(CM_Register_Notification(&usbFilter, &usb, record, &usbHandle), CR_SUCCESS);
    ASSERT_EQ(CM_Register_Notification(&otherFilter, &other, record, &otherHandle), CR_SUCCESS);
    EXPECT_EQ(winshim::cmRegistrations(), 2);

    winshim::simUsbPlug(tablet());
    ASSERT_TRUE(usb.waitFor(1));
    winshim::simUsbUnplug("2-3.1");
    ASSERT_TRUE(usb.waitFor(2));
    const std::string link = "\\\\?\\USB#VID_18D1&PID_2D01#SIM1#{a5dcbf10-6530-11d2-901f-00c04fb951ed}";
    EXPECT_EQ(usb.events[0], std::make_pair(CM_NOTIFY_ACTION_DEVICEINTERFACEARRIVAL, link));
    EXPECT_EQ(usb.events[1], std::make_pair(CM_NOTIFY_ACTION_DEVICEINTERFACEREMOVAL, link));
    EXPECT_TRUE(other.events.empty());

    EXPECT_EQ(CM_Unregister_Notification(usbHandle), CR_SUCCESS);
    EXPECT_EQ(CM_Unregister_Notification(otherHandle), CR_SUCCESS);
    EXPECT_EQ(winshim::cmRegistrations(), 0);
    // Nothing is heard after the registration has gone.
    winshim::simUsbPlug(tablet());
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(usb.events.size(), 2u);
}

// A device already on the bus when the registration is made is not announced.
TEST(CfgMgrNotify, DevicesPresentAtRegistrationAreNotAnnounced)
{
    SimulatedBus bus;
    winshim::simUsbPlug(tablet());
    Heard usb;
    CM_NOTIFY_FILTER filter = interfaceFilter(GUID_DEVINTERFACE_USB_DEVICE);
    HCMNOTIFICATION handle = nullptr;
    ASSERT_EQ(CM_Register_Notification(&filter, &usb, record, &handle), CR_SUCCESS);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(usb.events.empty());
    EXPECT_EQ(CM_Unregister_Notification(handle), CR_SUCCESS);
}

TEST(CfgMgrNotify, BadArgumentsAndTheFaultPlan)
{
    Heard heard;
    CM_NOTIFY_FILTER filter = interfaceFilter(GUID_DEVINTERFACE_USB_DEVICE);
    HCMNOTIFICATION handle = nullptr;
    EXPECT_EQ(CM_Register_Notification(nullptr, &heard, record, &handle), CR_INVALID_POINTER);
    EXPECT_EQ(CM_Register_Notification(&filter, &heard, nullptr, &handle), CR_INVALID_POINTER);
    filter.cbSize = 400;
    EXPECT_EQ(CM_Register_Notification(&filter, &heard, record, &handle), CR_INVALID_DATA);
    EXPECT_EQ(CM_Unregister_Notification(nullptr), CR_INVALID_POINTER);
    filter.cbSize = sizeof filter;

    ScopedMachine machine(R"({"faults": {"CM_Register_Notification": {"result": 19, "times": 1}}})");
    EXPECT_EQ(CM_Register_Notification(&filter, &heard, record, &handle), CR_FAILURE);
    ASSERT_EQ(CM_Register_Notification(&filter, &heard, record, &handle), CR_SUCCESS);
    EXPECT_EQ(CM_Unregister_Notification(handle), CR_SUCCESS);

    HMODULE cfgmgr = LoadLibraryW(VY_W("cfgmgr32.dll"));
    ASSERT_NE(cfgmgr, nullptr);
    EXPECT_NE(GetProcAddress(cfgmgr, "CM_Register_Notification"), nullptr);
    machine.setFault("CM_Unregister_Notification", {{"missing", true}});
    EXPECT_EQ(GetProcAddress(cfgmgr, "CM_Unregister_Notification"), nullptr);
    EXPECT_NE(GetProcAddress(cfgmgr, "CM_Register_Notification"), nullptr);
    FreeLibrary(cfgmgr);
}

DWORD CALLBACK slowCallback(HCMNOTIFICATION, PVOID context, CM_NOTIFY_ACTION, PCM_NOTIFY_EVENT_DATA, DWORD)
{
    auto *state = static_cast<std::atomic<int> *>(context);
    state->store(1);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    state->store(2);
    return ERROR_SUCCESS;
}

TEST(CfgMgrNotify, UnregisteringWaitsForARunningCallback)
{
    std::atomic<int> state{0};
    CM_NOTIFY_FILTER filter = interfaceFilter(GUID_DEVINTERFACE_USB_DEVICE);
    HCMNOTIFICATION handle = nullptr;
    ASSERT_EQ(CM_Register_Notification(&filter, &state, slowCallback, &handle), CR_SUCCESS);
    std::thread notifier([] { winshim::cmNotifyAll(CM_NOTIFY_ACTION_DEVICEINTERFACEARRIVAL); });
    while (state.load() == 0)
        std::this_thread::yield();
    EXPECT_EQ(CM_Unregister_Notification(handle), CR_SUCCESS);
    EXPECT_EQ(state.load(), 2);
    notifier.join();
}
