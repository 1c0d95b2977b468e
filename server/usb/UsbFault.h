#pragma once
// The accessory host's stages and fault kinds, with their names (as the tray and the log spell them)
// and the user-facing text of each fault. Numbers outside the tables are named "?".
#include <string>

namespace Vymora {

enum UsbStage : int {
    UsbStageDisabled = 0,
    UsbStageStarting = 1,
    UsbStageSearching = 2,
    UsbStageProbing = 3,
    UsbStageSwitching = 4,
    UsbStageWaitingReenum = 5,
    UsbStageOpening = 6,
    UsbStageReady = 7,
    UsbStageStreaming = 8, // reserved: the host never enters it
    UsbStageFault = 9,
};

enum UsbFault : int {
    UsbFaultNone = 0,
    UsbFaultLibusbInit = 1,
    UsbFaultDriverMissing = 2,
    UsbFaultAccessDenied = 3,
    UsbFaultBusy = 4,
    UsbFaultNoAccessoryInterface = 5,
    UsbFaultSwitchRefused = 6,
    UsbFaultTransferError = 7,
};

const char *usbStageName(int stage);
const char *usbFaultName(int fault);
std::string usbFaultMessage(int fault);

// libusb errors of opening and of claiming mean different things: a claim that finds no interface
// means the accessory interface has no usable driver, while an open that finds nothing is refused access.
int usbFaultFromOpenError(int libusbError);
int usbFaultFromClaimError(int libusbError);

// True only for the fault that installing the USB driver package cures.
bool usbFaultRemediable(int fault);

} // namespace Vymora
