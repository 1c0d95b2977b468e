// The libusb context, device list, configuration and device handle on the simulated bus.
#include "server/usb/UsbActiveConfig.h"
#include "server/usb/UsbContext.h"
#include "server/usb/UsbDeviceHandle.h"
#include "server/usb/UsbDeviceList.h"
#include "server/usb/UsbDeviceLocation.h"
#include "server/usb/UsbFault.h"
#include "server/usb/UsbLib.h"
#include "server/usb/UsbLog.h"
#include "tests/support/Wait.h"
#include "usb/support/SimBus.h"
#include "winshim/support/ScopedMachine.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <dirent.h>
#include <fstream>
#include <map>
#include <set>

using namespace Vymora;

namespace {

// The kernel lists one entry per thread of the process in /proc/self/task, so the count includes
// threads that libraries start. The names are thread numbers; skipping those that begin with a dot
// leaves out "." and "..".
int threadCount()
{
    int count = 0;
    DIR *tasks = opendir("/proc/self/task");
    while (dirent *entry = readdir(tasks))
        count += entry->d_name[0] != '.';
    closedir(tasks);
    return count;
}

// A joined thread can still be listed for a moment after the join returns (the emulator lets the
// host thread end after it reported the guest thread done): the count is given time to settle.
bool threadCountSettlesAt(int expected)
{
    return waitUntil([&] { return threadCount() == expected; });
}

// Replaces the machine file at once, as a test editing it would.
void writeMachine(const std::string &path, const std::string &json)
{
    // The new text goes to a neighbouring file first, and the rename then puts it in place in one
    // step, so a reader finds either the old JSON or the new one whole. The unnamed stream is
    // destroyed at the end of its statement, which flushes and closes it before the rename.
    const std::string temporary = path + ".new";
    std::ofstream(temporary) << json;
    std::rename(temporary.c_str(), path.c_str());
}

// A set makes the comparison independent of the order in which the bus lists its devices. A
// refused list has a negative count, so the loop does not run and the result is empty, the same as
// for a bus with no devices.
std::set<std::string> locations(libusb_context *context)
{
    UsbDeviceList list(context);
    std::set<std::string> found;
    for (ssize_t i = 0; i < list.count(); ++i)
        found.insert(usbDeviceLocation(list.device(i)));
    return found;
}

// One message through the log path: usbLevel is what UsbLog is set to, libusbLevel the severity
// the library gives the message. The last two are the exact text expected on standard output and
// standard error, empty where nothing may be printed.
struct LogCase {
    int usbLevel;
    int libusbLevel;
    const char *text;
    const char *out;
    const char *err;
};

} // namespace

TEST(UsbContext, SecondInitStartsNoSecondEventThread)
{
    SimBus bus;
    UsbContext context;
    // Taken once the bus and the context exist, so that any thread of theirs is in the base figure
    // and the difference shows what init itself starts.
    const int before = threadCount();
    ASSERT_TRUE(context.init(true));
    EXPECT_EQ(threadCount(), before + 1);
    EXPECT_TRUE(context.init(true));
    EXPECT_EQ(threadCount(), before + 1);
    context.exit();
    EXPECT_TRUE(threadCountSettlesAt(before)) << threadCount() << " threads, " << before << " before";
    // A second exit has to do nothing: the context stays uninitialised and can still be asked
    // about it.
    context.exit();
    EXPECT_FALSE(context.initialised());
}

// The event thread waits 100 ms at a time; exit interrupts that wait instead of sitting it out.
TEST(UsbContext, ExitWakesTheEventThreadAtOnce)
{
    SimBus bus;
    // The best of five rounds is judged, since a busy machine can delay a single join. One quick
    // round is enough to show that the wait was interrupted.
    auto fastest = std::chrono::steady_clock::duration::max();
    for (int round = 0; round < 5; ++round) {
        UsbContext context;
        ASSERT_TRUE(context.init(true));
        // Puts exit well inside the event thread's wait. About 20 ms of the 100 are gone by then,
        // so an exit that sat the wait out would need some 80 ms and miss the limit of 50.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const auto start = std::chrono::steady_clock::now();
        context.exit();
        fastest = std::min(fastest, std::chrono::steady_clock::now() - start);
    }
    EXPECT_LT(fastest, std::chrono::milliseconds(50));
}

TEST(UsbContext, LibraryLogPassesFromLevelTwo)
{
    SimBus bus;
    // At level 1 even errors of the library stay silent. Level 2 lets through errors, warnings and
    // info, the last printed as debug, and level 3 adds the library's own debug lines. Errors go
    // to standard error, the rest to standard output. Line ends at the tail are replaced by a
    // single one, so "w\r\n" comes out as "w\n", and a message made of line ends alone prints
    // nothing.
    const std::vector<LogCase> cases = {
        {1, LIBUSB_LOG_LEVEL_ERROR, "e", "", ""},
        {1, LIBUSB_LOG_LEVEL_INFO, "i", "", ""},
        {2, LIBUSB_LOG_LEVEL_ERROR, "e\n", "", "[usb] error: libusb: e\n"},
        {2, LIBUSB_LOG_LEVEL_WARNING, "w\r\n", "[usb] warning: libusb: w\n", ""},
        {2, LIBUSB_LOG_LEVEL_INFO, "i", "[usb] debug: libusb: i\n", ""},
        {2, LIBUSB_LOG_LEVEL_DEBUG, "d", "", ""},
        {2, LIBUSB_LOG_LEVEL_INFO, "\n\r\n", "", ""},
        {3, LIBUSB_LOG_LEVEL_DEBUG, "d\n", "[usb] debug: libusb: d\n", ""},
    };
    for (const LogCase &c : cases) {
        UsbLog::setLevel(c.usbLevel);
        UsbContext context;
        ASSERT_TRUE(context.init(false));
        const Printed printed = capturePrinted([&] { winshim::simUsbLog(c.libusbLevel, c.text); });
        EXPECT_EQ(printed.out, c.out) << c.usbLevel << " " << c.libusbLevel;
        EXPECT_EQ(printed.err, c.err) << c.usbLevel << " " << c.libusbLevel;
        context.exit();
    }
    // The level outlives this test, so it is put back to 1 for whatever runs next in the process.
    UsbLog::setLevel(1);
}

TEST(UsbContext, RefusedInitIsTheLibraryFault)
{
    SimBus bus;
    // The result -3 is LIBUSB_ERROR_ACCESS, the name expected in the message. With "times" at 1
    // the fault is used up by the first call, which lets the same context be initialised further
    // down.
    ScopedMachine machine(R"({"faults": {"libusb_init": {"result": -3, "times": 1}}})");
    UsbContext context;
    const Printed printed = capturePrinted([&] { EXPECT_FALSE(context.init(true)); });
    EXPECT_EQ(printed.err, "[usb] error: libusb_init failed: LIBUSB_ERROR_ACCESS\n");
    EXPECT_EQ(context.lastFaultKind(), UsbFaultLibusbInit);
    EXPECT_EQ(context.get(), nullptr);
    EXPECT_FALSE(context.initialised());
    // A refused init must leave the context as it was before, so that trying again on the same
    // object can succeed.
    EXPECT_TRUE(context.init(true));
    context.exit();
}

TEST(UsbDevices, LocationsFollowThePortPath)
{
    SimBus bus;
    winshim::simUsbPlug(accessoryDevice(2, {3}, "A"));
    winshim::simUsbPlug(accessoryDevice(2, {3, 1}, "B"));
    winshim::SimUsbDevice hub = accessoryDevice(1, {}, "");
    winshim::simUsbPlug(hub);
    UsbContext context;
    ASSERT_TRUE(context.init(false));
    // A location is the bus number, a dash and the ports joined by dots: bus 2 with ports 3 and 1
    // gives "2-3.1". A device with no ports is named by its bus alone, without the dash.
    EXPECT_EQ(locations(context.get()), (std::set<std::string>{"1", "2-3", "2-3.1"}));
    EXPECT_EQ(usbDeviceLocation(nullptr), "");
    // Unplugging takes out just the named device. The simulated bus does not remove "2-3.1" along
    // with it, although its port path runs through "2-3".
    winshim::simUsbUnplug("2-3");
    EXPECT_EQ(locations(context.get()), (std::set<std::string>{"1", "2-3.1"}));
}

TEST(UsbDevices, ListWithoutContextOrRefused)
{
    SimBus bus;
    // Without a context the count is -1; a refusal by the library is passed on as its own code,
    // here -99, which is LIBUSB_ERROR_OTHER. Callers must therefore treat any negative count as
    // failure instead of comparing with -1.
    EXPECT_EQ(UsbDeviceList(nullptr).count(), -1);
    ScopedMachine machine(R"({"faults": {"libusb_get_device_list": {"result": -99}}})");
    UsbContext context;
    ASSERT_TRUE(context.init(false));
    EXPECT_EQ(UsbDeviceList(context.get()).count(), LIBUSB_ERROR_OTHER);
}

TEST(UsbDevices, MachineFileDevicesComeAndGo)
{
    SimBus bus;
    ScopedMachine machine(R"({"usb": {"devices": [
        {"bus": 1, "ports": [4], "vendorId": 6353, "productId": 11521, "serial": "R58M"},
        {"bus": 3, "ports": [1, 2], "vendorId": 4660, "productId": 22136}]}})");
    UsbContext context;
    ASSERT_TRUE(context.init(false));
    EXPECT_EQ(locations(context.get()), (std::set<std::string>{"1-4", "3-1.2"}));
    // The context is not initialised again: the next device list has to pick up the edited file by
    // itself.
    writeMachine(machine.path(), R"({"usb": {"devices": [{"bus": 1, "ports": [4], "serial": "R58M"}]}})");
    EXPECT_EQ(locations(context.get()), (std::set<std::string>{"1-4"}));
    writeMachine(machine.path(), "{}");
    EXPECT_TRUE(locations(context.get()).empty());
}

namespace {

// The machine file's usb member with these device descriptions.
std::string usbMachine(const std::vector<std::string> &devices)
{
    // The separator goes in front of each description but the first, so one device gets no comma
    // and an empty vector gives an empty JSON array.
    std::string list;
    for (const std::string &device : devices)
        list += (list.empty() ? "" : ", ") + device;
    return R"({"usb": {"devices": [)" + list + "]}}";
}

// Each location's bus address; a device plugged in again gets a new one.
std::map<std::string, int> addresses(libusb_context *context)
{
    UsbDeviceList list(context);
    std::map<std::string, int> found;
    for (ssize_t i = 0; i < list.count(); ++i)
        found[usbDeviceLocation(list.device(i))] = usbLib()->libusb_get_device_address(list.device(i));
    return found;
}

// A device that was taken out shows up in neither set, since both are built from the list read
// after the edit. The set pluggedAgain is thus always a part of present.
struct EditCase {
    const char *what;
    std::vector<std::string> devices;  // the list written over the first one
    std::set<std::string> pluggedAgain; // locations with a new plugging, added ones included
    std::set<std::string> present;
};

} // namespace

// An edit of the file plugs in again only what it adds or describes anew: the others keep their
// plugging, and a handle open on one of them goes on answering.
TEST(UsbDevices, AnEditPlugsInAgainOnlyWhatItChanges)
{
    const std::string phone = R"({"bus": 1, "ports": [4], "vendorId": 6353, "productId": 11521, "serial": "R58M"})";
    const std::string other = R"({"bus": 3, "ports": [1, 2], "vendorId": 4660, "productId": 22136})";
    // Differs from the entry above in the product id alone, 22137 for 22136. Its location stays
    // "3-1.2", so a new address is the sole sign that it was plugged in again.
    const std::string otherAnew = R"({"bus": 3, "ports": [1, 2], "vendorId": 4660, "productId": 22137})";
    const std::string second = R"({"bus": 1, "ports": [5], "vendorId": 6353, "productId": 11521, "serial": "T2"})";
    const EditCase cases[] = {
        {"a second device added", {phone, other, second}, {"1-5"}, {"1-4", "1-5", "3-1.2"}},
        {"one device described anew", {phone, otherAnew}, {"3-1.2"}, {"1-4", "3-1.2"}},
        {"one device taken out", {phone}, {}, {"1-4"}},
        {"the list reordered", {other, phone}, {}, {"1-4", "3-1.2"}},
    };
    for (const EditCase &c : cases) {
        SCOPED_TRACE(c.what);
        SimBus bus;
        ScopedMachine machine(usbMachine({phone, other}));
        UsbContext context;
        ASSERT_TRUE(context.init(false));
        const std::map<std::string, int> before = addresses(context.get());
        ASSERT_EQ(before.size(), 2u);
        // Declared after the context and outside the block below: it outlives the device list it
        // is opened from, and is destroyed before the context.
        UsbDeviceHandle handle;
        {
            // This list ends with the block, before the file is edited. An open libusb handle
            // holds its own reference to the device, so it does not need the list any more.
            UsbDeviceList list(context.get());
            for (ssize_t i = 0; i < list.count(); ++i) {
                if (usbDeviceLocation(list.device(i)) == "1-4") {
                    ASSERT_EQ(handle.open(list.device(i)), 0);
                }
            }
        }
        ASSERT_EQ(handle.serialNumber(), "R58M");
        writeMachine(machine.path(), usbMachine(c.devices));
        const std::map<std::string, int> after = addresses(context.get());
        std::set<std::string> pluggedAgain;
        std::set<std::string> present;
        for (const auto &entry : after) {
            present.insert(entry.first);
            const auto was = before.find(entry.first);
            // A location counts as plugged again if it is new or its address has changed. With
            // "3-1.2" taken out, the loop sees just "1-4" at its old address, and the set stays
            // empty as expected.
            if (was == before.end() || was->second != entry.second)
                pluggedAgain.insert(entry.first);
        }
        EXPECT_EQ(pluggedAgain, c.pluggedAgain);
        EXPECT_EQ(present, c.present);
        // The phone's description is the same in every case, so the handle opened before the edit
        // must still reach it.
        EXPECT_EQ(handle.serialNumber(), "R58M");
    }
}

TEST(UsbDeviceHandle, OpenClaimAndSerial)
{
    SimBus bus;
    winshim::simUsbPlug(accessoryDevice(1, {4}, "R58M30ABC"));
    winshim::simUsbPlug(accessoryDevice(1, {5}, ""));
    UsbContext context;
    ASSERT_TRUE(context.init(false));
    UsbDeviceList list(context.get());
    ASSERT_EQ(list.count(), 2);

    UsbDeviceHandle handle;
    // Before a successful open, the calls answer without a device: claim returns an error, the
    // serial number is empty, and opening a null device leaves no raw handle behind.
    EXPECT_EQ(handle.claim(0), LIBUSB_ERROR_NO_DEVICE);
    EXPECT_EQ(handle.serialNumber(), "");
    EXPECT_EQ(handle.open(nullptr), LIBUSB_ERROR_INVALID_PARAM);
    EXPECT_EQ(handle.get(), nullptr);
    for (ssize_t i = 0; i < list.count(); ++i) {
        libusb_device *device = list.device(i);
        // The second round opens the same object again while it still holds the first device and
        // its interface 0. Opening must drop both, or the interface number checked below would
        // still be 0 instead of -1.
        ASSERT_EQ(handle.open(device), 0);
        // The expected serial is chosen by location, so the test does not depend on the order of
        // the list.
        EXPECT_EQ(handle.serialNumber(), usbDeviceLocation(device) == "1-4" ? "R58M30ABC" : "");
        EXPECT_EQ(handle.claim(3), LIBUSB_ERROR_NOT_FOUND);
        EXPECT_EQ(handle.interfaceNumber(), -1);
        EXPECT_EQ(handle.claim(0), 0);
        EXPECT_EQ(handle.interfaceNumber(), 0);
    }
    handle.close();
    EXPECT_EQ(handle.get(), nullptr);
    EXPECT_EQ(handle.interfaceNumber(), -1);
}

// A second claimant finds the interface busy until the first lets go, also through release().
TEST(UsbDeviceHandle, ClaimIsHeldUntilClosedAndReleaseHandsTheHandleOver)
{
    SimBus bus;
    winshim::simUsbPlug(accessoryDevice(1, {4}, "S"));
    UsbContext context;
    ASSERT_TRUE(context.init(false));
    UsbDeviceList list(context.get());
    ASSERT_EQ(list.count(), 1);
    UsbDeviceHandle first;
    UsbDeviceHandle second;
    ASSERT_EQ(first.open(list.device(0)), 0);
    // Both handles are opened before either claims. Once one holds the interface, a further open
    // is refused, as shown below, and the busy claim could not be reached.
    ASSERT_EQ(second.open(list.device(0)), 0);
    ASSERT_EQ(first.claim(0), 0);
    EXPECT_EQ(second.claim(0), LIBUSB_ERROR_BUSY);
    first.close();
    ASSERT_EQ(second.claim(0), 0);
    // Release gives up the raw handle without closing it or letting go of interface 0. The wrapper
    // is left empty, and the caller now owes both steps.
    libusb_device_handle *raw = second.release();
    ASSERT_NE(raw, nullptr);
    EXPECT_EQ(second.get(), nullptr);
    EXPECT_EQ(second.interfaceNumber(), -1);
    // As on Windows, a device whose interface a handle has claimed does not open a second time.
    EXPECT_EQ(first.open(list.device(0)), LIBUSB_ERROR_ACCESS);
    // The new owner of the raw handle lets go of it as the pipe will.
    usbLib()->libusb_release_interface(raw, 0);
    // Closing after the interface was released ends the raw handle's hold on the device, which is
    // what allows the open and the claim that follow.
    usbLib()->libusb_close(raw);
    ASSERT_EQ(first.open(list.device(0)), 0);
    EXPECT_EQ(first.claim(0), 0);
}

TEST(UsbDeviceHandle, OpenAndClaimErrorsOfTheDevice)
{
    SimBus bus;
    winshim::SimUsbDevice refusing = accessoryDevice(1, {4}, "S");
    refusing.openError = LIBUSB_ERROR_NOT_SUPPORTED;
    winshim::SimUsbDevice driverless = accessoryDevice(1, {5}, "T");
    // This device opens normally and fails one step later, at the claim, so the two errors can be
    // told apart.
    driverless.claimError = LIBUSB_ERROR_NOT_FOUND;
    winshim::simUsbPlug(refusing);
    winshim::simUsbPlug(driverless);
    UsbContext context;
    ASSERT_TRUE(context.init(false));
    UsbDeviceList list(context.get());
    ASSERT_EQ(list.count(), 2);
    for (ssize_t i = 0; i < list.count(); ++i) {
        UsbDeviceHandle handle;
        const bool first = usbDeviceLocation(list.device(i)) == "1-4";
        const int opened = handle.open(list.device(i));
        EXPECT_EQ(opened, first ? LIBUSB_ERROR_NOT_SUPPORTED : 0);
        // A failed open must leave no raw handle, while a successful one must have it.
        EXPECT_EQ(handle.get() == nullptr, first);
        if (!first) {
            EXPECT_EQ(handle.claim(0), LIBUSB_ERROR_NOT_FOUND);
        }
    }
}

TEST(UsbDeviceHandle, UnpluggedDeviceCannotBeOpened)
{
    SimBus bus;
    winshim::simUsbPlug(accessoryDevice(1, {4}, "S"));
    UsbContext context;
    ASSERT_TRUE(context.init(false));
    UsbDeviceList list(context.get());
    ASSERT_EQ(list.count(), 1);
    // The list was taken before this, so it still holds the device and its pointer stays valid.
    // The loss is first noticed at the open; a list taken now would not show the device.
    winshim::simUsbUnplug("1-4");
    UsbDeviceHandle handle;
    EXPECT_EQ(handle.open(list.device(0)), LIBUSB_ERROR_NO_DEVICE);
}

// The walk a prober or the host makes: interfaces, alternate settings and endpoints, in libusb's own
// structures.
TEST(UsbActiveConfig, WalksTheConfigurationTree)
{
    SimBus bus;
    winshim::SimUsbDevice device = accessoryDevice(1, {4}, "S");
    winshim::SimUsbAltSetting adb;
    adb.interfaceClass = 0xFF;
    adb.interfaceSubClass = 0x42;
    adb.interfaceProtocol = 1;
    // Each entry is an address, a transfer type and a packet size. In 0x82 the top bit marks the
    // direction towards the host and the low bits give endpoint number 2; type 2 is bulk and 3 is
    // interrupt.
    adb.endpoints = {{0x82, 2, 64}, {0x02, 2, 64}, {0x83, 3, 8}};
    // Adds a second interface with two alternate settings, the one above and an empty one.
    // Interface and setting numbers follow the position in these lists, hence the 1 expected for
    // both further down.
    device.configurations[0].interfaces.push_back({{adb, {}}});
    // Set to 2 so that the check on bConfigurationValue cannot pass by reading an index or a
    // default of 1.
    device.configurations[0].value = 2;
    winshim::simUsbPlug(device);
    winshim::SimUsbDevice bare = accessoryDevice(1, {5}, "");
    // With no configuration there is nothing active to read, and the config object must test
    // false, just as it does for a null device.
    bare.configurations.clear();
    winshim::simUsbPlug(bare);

    UsbContext context;
    ASSERT_TRUE(context.init(false));
    UsbDeviceList list(context.get());
    ASSERT_EQ(list.count(), 2);
    EXPECT_FALSE(UsbActiveConfig(nullptr));
    for (ssize_t i = 0; i < list.count(); ++i) {
        UsbActiveConfig config(list.device(i));
        if (usbDeviceLocation(list.device(i)) == "1-5") {
            EXPECT_FALSE(config);
            continue;
        }
        ASSERT_TRUE(config);
        EXPECT_EQ(config->bConfigurationValue, 2);
        ASSERT_EQ(config->bNumInterfaces, 2);
        const libusb_interface &second = config->interface[1];
        ASSERT_EQ(second.num_altsetting, 2);
        const libusb_interface_descriptor &setting = second.altsetting[0];
        EXPECT_EQ(setting.bInterfaceNumber, 1);
        EXPECT_EQ(setting.bInterfaceSubClass, 0x42);
        ASSERT_EQ(setting.bNumEndpoints, 3);
        EXPECT_EQ(setting.endpoint[2].bEndpointAddress, 0x83);
        // The transfer type sits in the low two bits of bmAttributes, so the rest is masked off
        // before comparing.
        EXPECT_EQ(setting.endpoint[2].bmAttributes & LIBUSB_TRANSFER_TYPE_MASK, LIBUSB_TRANSFER_TYPE_INTERRUPT);
        EXPECT_EQ(setting.endpoint[0].wMaxPacketSize, 64);
        EXPECT_EQ(second.altsetting[1].bAlternateSetting, 1);
        EXPECT_EQ(second.altsetting[1].bNumEndpoints, 0);
        // Interface 0 comes from accessoryDevice and keeps its own packet size of 512, which shows
        // that the endpoints of the two interfaces are not mixed up.
        EXPECT_EQ(config->interface[0].altsetting[0].endpoint[0].wMaxPacketSize, 512);
    }
}
