#pragma once
// The device nodes Windows' USB enumerator would show for the simulated bus (WINSHIM_USB=sim): for each
// plugged device one node for the whole device, "USB\VID_vvvv&PID_pppp\<suffix>", and one for each
// interface of its active configuration, "USB\VID_vvvv&PID_pppp&MI_nn\<suffix>", where the suffix is
// the device's serial number, or "5&<bus>&<port>&..." for a device without one.
//
// A node comes with what a healthy machine would show: the composite driver on the whole device and
// the class's own driver on each interface (WinUSB for vendor classes), with hardware and compatible
// ids built from the descriptors. A test changes a node by putting an entry with its instance id into
// the machine file's "devices", in any case: the entry's members ("description", "service",
// "compatibleIds", "hardwareIds", "problem", ...) win, and an empty "service" leaves the node without
// a driver. Whether the node is present, and the spelling of its id, are the bus's.
// Internal to the stand-in and its tests.
#include "winshim/machine/MachineJson.h"

namespace winshim {

// Puts the bus's nodes, in the bus's order, after the tree's other devices, each with what the tree
// holds of it. A node of the USB enumerator that the tree holds and whose device is not plugged in
// stays, not present. Nothing changes when the simulated bus is not selected.
void addUsbDeviceNodes(Json &devices);

} // namespace winshim
