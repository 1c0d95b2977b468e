/*
 * Decides elevation from the environment first: a mark of exactly "1" settles it without reading
 * the machine.
 */
#include "winshim/machine/Elevation.h"

#include "winshim/machine/Machine.h"

#include <cstdlib>
#include <cstring>

namespace winshim {

bool processElevated()
{
    const char *marked = std::getenv("WINSHIM_ELEVATED");
    if (marked && std::strcmp(marked, "1") == 0)
        return true;
    return boolOf(machineSetting("elevated"), true);
}

} // namespace winshim
