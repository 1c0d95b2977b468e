#pragma once
// A configuration descriptor in libusb's own structures, built from a simulated configuration and
// freed again as one tree.
#include "winshim/usb/SimUsbControl.h"

#include <libusb-1.0/libusb.h>

namespace winshim {

libusb_config_descriptor *makeConfigDescriptor(const SimUsbConfiguration &configuration);
void freeConfigDescriptor(libusb_config_descriptor *config);

} // namespace winshim
