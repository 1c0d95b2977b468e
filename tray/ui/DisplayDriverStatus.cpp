#include "tray/ui/DisplayDriverStatus.h"

#include "tray/app/TrayLog.h"

// The driver checks are not built yet: the tray reports the driver as not installed and not packaged.
int displaySupport()
{
    logTrace("tray") << "displaySupport";
    return 1;
}

bool installedDriverIsStale()
{
    logTrace("tray") << "installedDriverIsStale";
    return false;
}

bool packagedDriverPresent()
{
    logTrace("tray") << "packagedDriverPresent";
    return false;
}
