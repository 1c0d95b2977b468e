#pragma once
// Whether this process runs with administrator rights on the simulated machine: the machine's
// "elevated" (true unless the file says otherwise), or the process was started elevated through the
// shell's "runas" verb, which marks it with WINSHIM_ELEVATED=1. Internal to the stand-in.

namespace winshim {

bool processElevated();

} // namespace winshim
