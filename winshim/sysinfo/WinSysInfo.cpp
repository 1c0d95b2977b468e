/*
 * Answers the architecture query from the simulated machine's settings, once the argument check
 * and a planned fault have had their chance to fail the call.
 */
#include "winshim/sysinfo/WinSysInfo.h"

#include "winshim/machine/Machine.h"

namespace {

USHORT machineCode(const std::string &name)
{
    if (name == "arm64")
        return IMAGE_FILE_MACHINE_ARM64;
    if (name == "arm")
        return IMAGE_FILE_MACHINE_ARM;
    if (name == "x86")
        return IMAGE_FILE_MACHINE_I386;
    // Any other text, "x64" included, is reported as AMD64.
    return IMAGE_FILE_MACHINE_AMD64;
}

} // namespace

BOOL WINAPI IsWow64Process2(HANDLE process, USHORT *processMachine, USHORT *nativeMachine)
{
    if (!process || !processMachine) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    winshim::Json fault;
    // Tested before either output is written, so a planned refusal leaves both untouched.
    if (winshim::takeFault("IsWow64Process2", fault)) {
        SetLastError(DWORD(winshim::intOf(winshim::member(fault, "lastError"), ERROR_ACCESS_DENIED)));
        return FALSE;
    }
    *processMachine = IMAGE_FILE_MACHINE_UNKNOWN;
    if (nativeMachine)
        *nativeMachine = machineCode(winshim::textOf(winshim::machineSetting("nativeMachine")));
    return TRUE;
}
