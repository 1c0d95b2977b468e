#pragma once
// The armed change notifications of the registry. Internal to the registry module.
#include "winshim/registry/WinRegistry.h"

namespace winshim::registry {

// Forgets the notifications armed on a key that is being closed.
void dropNotifications(HKEY key);

} // namespace winshim::registry
