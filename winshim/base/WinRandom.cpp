#include "winshim/base/WinRandom.h"

#include <cerrno>
#include <sys/random.h>

NTSTATUS WINAPI BCryptGenRandom(BCRYPT_ALG_HANDLE algorithm, PUCHAR buffer, ULONG length, ULONG flags)
{
    if (algorithm || flags != BCRYPT_USE_SYSTEM_PREFERRED_RNG || (!buffer && length > 0))
        return STATUS_INVALID_PARAMETER;
    ULONG filled = 0;
    while (filled < length) {
        const ssize_t n = getrandom(buffer + filled, length - filled, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return STATUS_UNSUCCESSFUL;
        filled += ULONG(n);
    }
    return STATUS_SUCCESS;
}
