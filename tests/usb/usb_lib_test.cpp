// Finding libusb's entry points. Each test here needs a process whose table was not filled before,
// so each runs in a fresh copy of the test program.
#include "server/usb/UsbContext.h"
#include "server/usb/UsbDeviceList.h"
#include "server/usb/UsbFault.h"
#include "server/usb/UsbLib.h"
#include "server/usb/UsbLog.h"
#include "tests/support/FreshProcess.h"
#include "usb/support/SimBus.h"
#include "winshim/support/ScopedMachine.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace Vymora;

TEST(UsbLib, MissingRequiredExportIsTheLibraryFault)
{
    SKIP_UNDER_EMULATION("the case runs in a fresh copy of the test program");
    inFreshProcess([] {
        SimBus bus;
        ScopedMachine machine(R"({"faults": {"libusb_open": {"missing": true}}})");
        UsbContext context;
        const Printed printed = capturePrinted([&] { EXPECT_FALSE(context.init(true)); });
        EXPECT_EQ(printed.err, "[usb] error: libusb-1.0.dll has no libusb_open\n");
        EXPECT_EQ(context.lastFaultKind(), UsbFaultLibusbInit);
        EXPECT_FALSE(context.initialised());
    });
}

// Debian's libusb, without the simulated bus: it starts, these machines have no USB devices, and it
// has no RAW_IO, which is said once at debug level.
TEST(UsbLib, RealLibraryStartsListsNothingAndHasNoRawIo)
{
    SKIP_UNDER_EMULATION("the case runs in a fresh copy of the test program");
    inFreshProcess([] {
        unsetenv("WINSHIM_USB");
        UsbLog::setLevel(2);
        Printed printed = capturePrinted([] { ASSERT_NE(usbLib(), nullptr); });
        EXPECT_EQ(printed.out, "[usb] debug: this libusb has no RAW_IO; reads stay plain\n");
        EXPECT_EQ(usbLib()->libusb_endpoint_supports_raw_io, nullptr);
        UsbLog::setLevel(1);
        UsbContext context;
        ASSERT_TRUE(context.init(true));
        {
            UsbDeviceList list(context.get());
            EXPECT_EQ(list.count(), 0);
        }
        context.exit();
        EXPECT_FALSE(context.initialised());
    });
}
