#pragma once
// The windows registered for power-setting notifications in this process. Internal to the stand-in.
#include "winshim/power/WinPower.h"

#include <vector>

namespace winshim {

// Windows registered for the lid switch (lidOnly) or for any setting.
std::vector<HWND> powerRecipients(bool lidOnly);

} // namespace winshim
