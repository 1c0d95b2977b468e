#pragma once
// The process's open registry keys: what each handle stands for. The predefined roots are always
// open, with every right. Thread-safe. Internal to the registry module.
#include "winshim/registry/WinRegistry.h"

#include <string>

namespace winshim::registry {

struct OpenKey {
    std::string path; // "HKCU\\..." or "HKLM\\...", as the opener spelled it
    REGSAM access = 0;
};

HKEY addKey(const OpenKey &key);
// False for a handle that is neither open nor a predefined root.
bool findKey(HKEY handle, OpenKey &key);
// False for a handle that is not open; the predefined roots close without effect.
bool closeKey(HKEY handle);

} // namespace winshim::registry
