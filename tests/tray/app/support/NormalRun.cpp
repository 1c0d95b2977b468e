#include "tray/app/support/NormalRun.h"

#include "tests/support/Ceiling.h"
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
    // The ceiling's timer goes with the run: one left running would end a later run's loop.
    QObject scope;
    QTimer::singleShot(kWaitCeilingMs, &scope, [] { QCoreApplication::exit(7); });
    return QCoreApplication::exec();
}
