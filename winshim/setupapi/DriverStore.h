#pragma once
// The simulated driver store, member "driverStore" of the machine: an array of {"name": "oemN.inf",
// "original": the staged INF's file name, "source": its path}. A package is known by its original
// file name, since the stand-in never reads an INF. Also the checks every installer call makes.
// Internal to the stand-in.
#include "winshim/base/WinBase.h"
#include "winshim/machine/MachineJson.h"

#include <string>

namespace winshim {

// The folder Windows keeps staged INFs in, as the stored names are given back.
extern const char storedInfFolder[];

// The INF at a product path as a file name of this system; false when no such file exists.
bool infFile(const WCHAR *path, std::string &file);
// The stored name of the package staged from an INF of that file name, or empty.
std::string stagedPackage(const Json &machine, const std::string &file);
// Stages the INF unless a package of its file name is staged; the stored name either way.
std::string stagePackage(Json &machine, const std::string &file);
// Takes the package out of the store, and away from the devices it is bound to; false when it is
// not there.
bool unstagePackage(Json &machine, const std::string &name);
// Whether a device has the package bound.
bool packageInUse(const Json &machine, const std::string &name);

// The fault plan's entry for api, as a failure with its "lastError" (ERROR_GEN_FAILURE by default).
bool callFaulted(const char *api);
// The same, and then the refusal of a process without administrator rights (ERROR_ACCESS_DENIED).
bool installerRefused(const char *api);

} // namespace winshim
