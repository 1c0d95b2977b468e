#pragma once
// The simulated machine: a JSON file named by WINSHIM_MACHINE, read afresh on every query and locked
// with flock while it is read or written, so that separate processes see one machine. Members the
// file lacks (or every member, without the variable) come from the built-in default machine: x64
// native, Windows build 22631, BIOS values of a desktop PC, no virtual display driver.
// Internal to the stand-in and its tests: product code reaches the machine through the API calls.
#include "winshim/machine/MachineJson.h"

#include <functional>

namespace winshim {

// A top-level member of the machine.
Json machineSetting(const std::string &key);

// Changes the machine file under its exclusive lock, creating it when it is missing. False without
// WINSHIM_MACHINE or when the file cannot be written.
bool updateMachine(const std::function<void(Json &machine)> &change);

// The fault plan, member "faults": an object from API name to {"result": ..., "lastError": ...,
// "missing": true, "times": n}. Without "times" the fault is forced on every call; with it, n calls
// take it (the count in the file goes down by one each), and none after. True with the fault's entry
// when one is due.
bool takeFault(const char *api, Json &fault);

} // namespace winshim
