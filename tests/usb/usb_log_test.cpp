// The "[usb] " channel, the stage and fault tables and the two formatters.
#include "server/usb/UsbFault.h"
#include "server/usb/UsbFormat.h"
#include "server/usb/UsbLog.h"
#include "usb/support/SimBus.h"

#include <libusb-1.0/libusb.h>

#include <gtest/gtest.h>

#include <functional>
#include <vector>

using namespace Vymora;

namespace {

// One row sets the level, makes one call and gives the whole text due on each stream. An empty
// string means that stream has to stay silent.
struct ChannelCase {
    int level;
    const char *call;
    std::function<void()> print;
    const char *out;
    const char *err;
};

} // namespace

TEST(UsbLog, EachCallPrintsFromItsLevelOnItsStream)
{
    const auto error = [] { UsbLog::error("e"); };
    const auto warning = [] { UsbLog::warning("w"); };
    const auto info = [] { UsbLog::info("i"); };
    const auto debug = [] { UsbLog::debug("d"); };
    // Errors and warnings print from level 0, info from 1 and debug from 2; level 3 behaves like
    // 2. Only errors go to stderr, so a warning shows up in the out column.
    const std::vector<ChannelCase> cases = {
        {0, "error", error, "", "[usb] error: e\n"},   {0, "warning", warning, "[usb] warning: w\n", ""},
        {0, "info", info, "", ""},                      {0, "debug", debug, "", ""},
        {1, "error", error, "", "[usb] error: e\n"},   {1, "warning", warning, "[usb] warning: w\n", ""},
        {1, "info", info, "[usb] i\n", ""},             {1, "debug", debug, "", ""},
        {2, "info", info, "[usb] i\n", ""},             {2, "debug", debug, "[usb] debug: d\n", ""},
        {3, "error", error, "", "[usb] error: e\n"},   {3, "debug", debug, "[usb] debug: d\n", ""},
    };
    for (const ChannelCase &c : cases) {
        UsbLog::setLevel(c.level);
        const Printed printed = capturePrinted(c.print);
        EXPECT_EQ(printed.out, c.out) << "level " << c.level << " " << c.call;
        EXPECT_EQ(printed.err, c.err) << "level " << c.level << " " << c.call;
    }
    // The level outlives the test, so it goes back to 1 for the cases that run after this one in
    // the same process.
    UsbLog::setLevel(1);
}

TEST(UsbLog, OncePrintsEachNewTextOnceEvenAtLevelZero)
{
    // Level 0 silences info, so text that still prints here shows that once() does not depend on
    // the level.
    UsbLog::setLevel(0);
    // The steps build on each other and their order matters. A key remembers just its latest text:
    // "first" prints again in the fourth step because "second" had replaced it.
    const struct {
        const char *text;
        const char *out;
    } steps[] = {
        {"first", "[usb] first\n"}, {"first", ""}, {"second", "[usb] second\n"}, {"first", "[usb] first\n"},
        {"first", ""},
    };
    for (const auto &step : steps)
        EXPECT_EQ(capturePrinted([&] { UsbLog::once("key", step.text); }).out, step.out) << step.text;
    // Each key has its own memory: "first" was just printed under "key", yet it is new to "other".
    EXPECT_EQ(capturePrinted([] { UsbLog::once("other", "first"); }).out, "[usb] first\n");
    UsbLog::forget("key");
    EXPECT_EQ(capturePrinted([] { UsbLog::once("key", "first"); }).out, "[usb] first\n");
    UsbLog::setLevel(1);
}

TEST(UsbFault, NamesAndMessagesWithUnknownNumbers)
{
    // Stage names end at 9 and fault names at 7. The numbers just past the end and below zero must
    // give "?", so adding a stage or fault moves these bounds.
    EXPECT_STREQ(usbStageName(0), "disabled");
    EXPECT_STREQ(usbStageName(5), "waiting-reenum");
    EXPECT_STREQ(usbStageName(9), "fault");
    EXPECT_STREQ(usbStageName(10), "?");
    EXPECT_STREQ(usbStageName(12), "?");
    EXPECT_STREQ(usbStageName(-1), "?");
    EXPECT_STREQ(usbFaultName(0), "none");
    EXPECT_STREQ(usbFaultName(7), "transfer-error");
    EXPECT_STREQ(usbFaultName(8), "?");
    EXPECT_EQ(usbFaultMessage(0), "No fault.");
    EXPECT_EQ(usbFaultMessage(1), "USB support could not start. Reinstall Halvorne Vare.");
    EXPECT_EQ(usbFaultMessage(8), "Unknown USB fault.");
    EXPECT_EQ(usbFaultMessage(-3), "Unknown USB fault.");
}

TEST(UsbFault, OpenAndClaimErrorsMapToFaults)
{
    // Opening and claiming differ in one row: NOT_FOUND means denied access on open but a missing
    // driver on claim.
    const struct {
        int error;
        int onOpen;
        int onClaim;
    } cases[] = {
        {LIBUSB_ERROR_NOT_SUPPORTED, UsbFaultDriverMissing, UsbFaultDriverMissing},
        {LIBUSB_ERROR_NOT_FOUND, UsbFaultAccessDenied, UsbFaultDriverMissing},
        {LIBUSB_ERROR_BUSY, UsbFaultBusy, UsbFaultBusy},
        {LIBUSB_ERROR_ACCESS, UsbFaultAccessDenied, UsbFaultAccessDenied},
        {LIBUSB_ERROR_IO, UsbFaultAccessDenied, UsbFaultAccessDenied},
        {LIBUSB_ERROR_NO_DEVICE, UsbFaultAccessDenied, UsbFaultAccessDenied},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(usbFaultFromOpenError(c.error), c.onOpen) << c.error;
        EXPECT_EQ(usbFaultFromClaimError(c.error), c.onClaim) << c.error;
    }
    // Runs from one below the known faults to one above them, so unknown numbers must answer false
    // as well.
    for (int fault = -1; fault <= 8; ++fault)
        EXPECT_EQ(usbFaultRemediable(fault), fault == UsbFaultDriverMissing) << fault;
}

TEST(UsbFormat, VendorAndProductIds)
{
    EXPECT_EQ(usbVidPid(0x18D1, 0x2D01), "0x18D1:0x2D01");
    EXPECT_EQ(usbVidPid(0x0A, 0xABCD), "0x000A:0xABCD");
}

TEST(UsbFormat, HexDumpCutsAtTheMaximum)
{
    uint8_t bytes[40];
    for (int i = 0; i < 40; ++i)
        bytes[i] = uint8_t(i * 7);
    std::string all;
    for (int i = 0; i < 40; ++i) {
        char pair[4];
        std::snprintf(pair, sizeof pair, "%02X", bytes[i]);
        all += (i ? " " : "") + std::string(pair);
    }
    // 32 bytes take 32 * 3 - 1 = 95 characters, as the last pair has no space after it. The tail
    // gives the full length, 40, not the number shown.
    EXPECT_EQ(usbHexDump(bytes, 40, 32), all.substr(0, 32 * 3 - 1) + " ... (40 bytes)");
    // A maximum of 0 shows no bytes but keeps the tail with its leading space.
    EXPECT_EQ(usbHexDump(bytes, 40, 0), " ... (40 bytes)");
    EXPECT_EQ(usbHexDump(bytes, 40, 40), all);
    EXPECT_EQ(usbHexDump(bytes, 0, 32), "<empty>");
    EXPECT_EQ(usbHexDump(nullptr, 40, 32), "<empty>");
    EXPECT_EQ(usbHexDump(bytes, 1, 32), "00");
}
