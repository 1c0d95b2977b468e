#include "winshim/crash/Crash.h"

// Present only when the leak checker is linked in; null otherwise.
extern "C" void __lsan_do_leak_check() __attribute__((weak));

void ReportLeaksBeforeFastExit()
{
    if (__lsan_do_leak_check)
        __lsan_do_leak_check();
}
