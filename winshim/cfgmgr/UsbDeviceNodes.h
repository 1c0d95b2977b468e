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
// a driver. Whether the node is present, and the spelling of its id, are the bus's. Binding a driver
// package to a node (newdev) writes such an entry too, with the package and the WinUSB service.
// Internal to the stand-in and its tests.
#include "winshim/machine/MachineJson.h"

#include <vector>

namespace winshim {

// Whether the simulated bus is selected.
bool usbBusSelected();
// Whether the device's instance id is one of the USB enumerator's ("USB\...").
bool isUsbNode(const Json &device);
// The bus's nodes, in the bus's order, as the bus alone makes them; none when the simulated bus is
// not selected. Reads the machine file: never call it while the file is locked for a change.
std::vector<Json> usbBusNodes();
// The node with the members of the tree's entry of its instance id, if it has one.
Json withHeldMembers(const Json &devices, Json node);
// Puts the bus's nodes, in the bus's order, after the tree's other devices, each with what the tree
// holds of it. A node of the USB enumerator that the tree holds and whose device is not plugged in
// stays, not present. Nothing changes when the simulated bus is not selected.
void addUsbDeviceNodes(Json &devices);

} // namespace winshim
