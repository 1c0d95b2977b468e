#include "tray/ui/ShellReports.h"

#include "tray/app/TrayLog.h"

namespace Backdrop {

// No window asks for a material yet.
void report()
{
    logInfo("backdrop") << "requested=none resolved=none (no windows in this build)";
}

} // namespace Backdrop

void reportWindowFrame()
{
    TrayLog::section("frame");
    logInfo("frame") << "no frame hook (no windows in this build)";
}
