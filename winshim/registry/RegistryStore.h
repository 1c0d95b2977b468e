#pragma once
// The registry's member of the machine file and the conversions between its JSON values and the
// bytes of the registry calls. Internal to the registry module.
#include "winshim/machine/MachineJson.h"
#include "winshim/registry/WinRegistry.h"

#include <functional>

namespace winshim::registry {

// The text of a wide argument that may be null.
std::string utf8(LPCWSTR text);

// base and sub joined by one backslash, sub's own leading and trailing backslashes dropped; base
// alone when sub is empty.
std::string joinPath(const std::string &base, const std::string &sub);

// The registry as every process sees it now.
Json current();
// Runs edit on the registry of the machine file under the file's lock and writes the result back;
// edit's status is the answer. ERROR_ACCESS_DENIED when there is no machine file to write.
LSTATUS change(const std::function<LSTATUS(Json &registry)> &edit);

bool keyExists(const Json &registry, const std::string &path);
// The name under which object lists name, ignoring the case of A to Z; false when it does not.
bool listedName(const Json &object, const std::string &name, std::string &listed);

// Copies a value into the caller's buffer the way RegGetValueW does.
LSTATUS readValue(const Json &value, DWORD flags, LPDWORD type, void *data, LPDWORD dataSize);
// The machine file's form of the bytes RegSetValueExW was given; false for a type it has no form for
// or a size that does not fit the type.
bool valueOf(DWORD type, const BYTE *data, DWORD size, Json &value);

} // namespace winshim::registry
