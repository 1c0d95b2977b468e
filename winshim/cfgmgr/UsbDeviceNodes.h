#pragma once
// The device nodes Windows' USB enumerator would show for the simulated bus (WINSHIM_USB=sim): for each
// plugged device one node for the whole device, "USB\VID_vvvv&PID_pppp\<suffix>", and one for each
// interface of its active configuration, "USB\VID_vvvv&PID_pppp&MI_nn\<suffix>", where the suffix is
// the device's serial number, or "5&<bus>&<port>&..." for a device without one.
//
// A node comes with what a healthy machine would show: the composite driver on the whole device and
// the class's own driver on each interface (WinUSB for vendor classes), with hardware and compatible
// ids built from the descriptors. A test changes a node by putting an entry with its instance id into
// the machine file's "devices": the entry's members ("description", "service", "compatibleIds",
// "hardwareIds", "problem", ...) win, and an empty "service" leaves the node without a driver.
// Internal to the stand-in and its tests.
#include "winshim/machine/MachineJson.h"

namespace winshim {

// Adds the bus's nodes to the device tree: nodes the tree already holds take the bus's members they
// lack and are present; other nodes are appended. A held node of the USB enumerator whose device is
// not plugged in is not present. Nothing changes when the simulated bus is not selected.
void addUsbDeviceNodes(Json &devices);

} // namespace winshim
