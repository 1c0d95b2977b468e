#include "winshim/objects/Objects.h"

#include <cstdint>
#include <sys/syscall.h>
#include <unistd.h>

HANDLE WINAPI GetCurrentProcess()
{
    return reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1));
}

DWORD WINAPI GetCurrentThreadId()
{
    return DWORD(syscall(SYS_gettid));
}
