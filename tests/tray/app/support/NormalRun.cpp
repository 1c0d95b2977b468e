#include "tray/app/support/NormalRun.h"

#include "tray/app/TrayWiring.h"

#include <cstring>

namespace {

int &offscreenArgc(int &argc)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    return argc;
}

char **named(char *name, size_t size, const char *program, char **argv)
{
    std::strncpy(name, program, size - 1);
    return argv;
}

} // namespace

NormalRun::NormalRun(const char *program)
    : app(offscreenArgc(argc), named(name, sizeof name, program, argv))
{
    tray.launchOptions = &launch;
    engineHost.setDebugStore(&debugStore);
    wireNormalRun({app, tray, engineHost, debugStore, guard, settings, launch, flags, poll});
}

int NormalRun::exec()
{
    QTimer::singleShot(5000, [] { QCoreApplication::exit(7); });
    return QCoreApplication::exec();
}
