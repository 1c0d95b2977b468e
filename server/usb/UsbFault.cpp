/*
 * Turns stage and fault numbers into log names and user texts, and libusb error codes into fault
 * numbers. Lookups go through tables indexed by the enum value and fall back to a fixed entry
 * outside their range. The error mappers choose a fault, whose number then leads to its text here.
 */
#include "server/usb/UsbFault.h"

#include <libusb-1.0/libusb.h>

#include <iterator>

namespace Vymora {

namespace {

// Indexed by UsbStage, so the order must follow the enum: 9 gives "fault", 10 gives "?".
const char *const stageNames[] = {"disabled", "starting", "searching", "probing", "switching",
                                  "waiting-reenum", "opening", "ready", "streaming", "fault"};

struct FaultText {
    const char *name;
    const char *message;
};

// Indexed by UsbFault; a new fault needs its row at the same position, or the later names and
// messages shift.
const FaultText faults[] = {
    {"none", "No fault."},
    {"libusb-init", "USB support could not start. Reinstall Halvorne Vare."},
    {"driver-missing", "Your ZT-4 needs the Halvorne Vare USB driver before it can connect over the cable."},
    {"access-denied",
     "Windows would not grant access to the ZT-4. Unplug the cable, plug it back in, and try again."},
    {"busy", "Another program is using the ZT-4's USB connection. Close it and reconnect the cable."},
    {"no-accessory-interface", "The ZT-4 did not offer a USB connection. Unlock it and reconnect the cable."},
    {"switch-refused",
     "The ZT-4 refused the USB connection. Make sure the Doro app is installed, then reconnect the cable."},
    {"transfer-error", "The USB connection dropped. Reconnect the cable."},
};

const FaultText unknownFault = {"?", "Unknown USB fault."};

const FaultText &faultText(int fault)
{
    // The size is cast to int to keep the comparison signed, so -1 fails the lower bound and never
    // becomes an index.
    return fault >= 0 && fault < int(std::size(faults)) ? faults[fault] : unknownFault;
}

} // namespace

const char *usbStageName(int stage)
{
    return stage >= 0 && stage < int(std::size(stageNames)) ? stageNames[stage] : "?";
}

const char *usbFaultName(int fault)
{
    return faultText(fault).name;
}

std::string usbFaultMessage(int fault)
{
    return faultText(fault).message;
}

int usbFaultFromOpenError(int libusbError)
{
    if (libusbError == LIBUSB_ERROR_NOT_SUPPORTED)
        return UsbFaultDriverMissing;
    if (libusbError == LIBUSB_ERROR_BUSY)
        return UsbFaultBusy;
    // Other codes, LIBUSB_ERROR_NOT_FOUND and LIBUSB_ERROR_ACCESS among them, end here.
    return UsbFaultAccessDenied;
}

int usbFaultFromClaimError(int libusbError)
{
    if (libusbError == LIBUSB_ERROR_NOT_SUPPORTED || libusbError == LIBUSB_ERROR_NOT_FOUND)
        return UsbFaultDriverMissing;
    if (libusbError == LIBUSB_ERROR_BUSY)
        return UsbFaultBusy;
    return UsbFaultAccessDenied;
}

bool usbFaultRemediable(int fault)
{
    return fault == UsbFaultDriverMissing;
}

} // namespace Vymora
