#include "tray/app/TerminationSignal.h"

#include <csignal>

namespace {

volatile std::sig_atomic_t terminationFlag = 0;

} // namespace

void onTerminationSignal(int sig)
{
    if (sig == SIGINT || sig == SIGTERM)
        terminationFlag = 1;
}

void installTerminationSignals()
{
    std::signal(SIGINT, onTerminationSignal);
    std::signal(SIGTERM, onTerminationSignal);
}

bool takeTerminationFlag()
{
    if (!terminationFlag)
        return false;
    terminationFlag = 0;
    return true;
}
