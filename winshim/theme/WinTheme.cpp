/*
 * Answers two desktop settings queries out of the machine's settings, checking the arguments
 * first, then the fault plan, and writing to the caller's buffer only when both let the call
 * through.
 */
#include "winshim/theme/WinTheme.h"

#include "winshim/machine/Machine.h"

namespace {

bool refused()
{
    winshim::Json fault;
    if (!winshim::takeFault("SystemParametersInfoW", fault))
        return false;
    SetLastError(DWORD(winshim::intOf(winshim::member(fault, "lastError"), ERROR_ACCESS_DENIED)));
    return true;
}

BOOL invalid()
{
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
}

} // namespace

BOOL WINAPI SystemParametersInfoW(UINT action, UINT, LPVOID value, UINT)
{
    // Null is ruled out here, before cbSize is read through the pointer below.
    if (!value || (action != SPI_GETHIGHCONTRAST && action != SPI_GETDROPSHADOW))
        return invalid();
    if (action == SPI_GETHIGHCONTRAST && static_cast<HIGHCONTRASTW *>(value)->cbSize != sizeof(HIGHCONTRASTW))
        return invalid();
    if (refused())
        return FALSE;
    if (action == SPI_GETDROPSHADOW) {
        *static_cast<BOOL *>(value) = winshim::boolOf(winshim::machineSetting("dropShadow"), true) ? TRUE : FALSE;
        return TRUE;
    }
    auto *contrast = static_cast<HIGHCONTRASTW *>(value);
    // The flags are replaced whole, so nothing the caller left there survives.
    contrast->dwFlags = winshim::boolOf(winshim::machineSetting("highContrast")) ? HCF_HIGHCONTRASTON : 0;
    contrast->lpszDefaultScheme = nullptr;
    return TRUE;
}
