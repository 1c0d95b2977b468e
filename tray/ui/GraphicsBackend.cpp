#include "tray/ui/GraphicsBackend.h"

#include "tray/app/TrayLog.h"

#include <QGuiApplication>

namespace {

QString &chosenMode()
{
    static QString mode;
    return mode;
}

} // namespace

namespace GraphicsBackend {

// This build draws no window yet, so the choice is only remembered for the report; Qt picks its own
// path.
void choose(const QString &mode)
{
    chosenMode() = mode;
}

void report()
{
    TrayLog::section("graphics");
    logInfo("gfx") << "requested=" << chosenMode() << " platform=" << QGuiApplication::platformName();
}

QString usage()
{
    return QStringLiteral("  --gfx=MODE         auto (default), hardware, warp or raster; forces the\n"
                          "                     scene-graph path so all three can be tested anywhere\n");
}

// Until the path is chosen for real, Qt's default gives neither.
bool effectsEnabled()
{
    return false;
}

bool translucencyAvailable()
{
    return false;
}

} // namespace GraphicsBackend
