#include "tray/ui/ShellReports.h"

#include "tray/app/TrayLog.h"

void reportWindowFrame()
{
    TrayLog::section("frame");
    logInfo("frame") << "no frame hook (no windows in this build)";
}
