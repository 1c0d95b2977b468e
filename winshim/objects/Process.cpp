/*
 * Asks the kernel directly for the calling thread's id.
 */
#include "winshim/objects/Objects.h"

#include <cstdint>
#include <sys/syscall.h>
#include <unistd.h>

DWORD WINAPI GetCurrentThreadId()
{
    return DWORD(syscall(SYS_gettid));
}
