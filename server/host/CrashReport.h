#pragma once
// Crash reports: on an unhandled exception or std::terminate the server writes its report lines to
// standard error and to "VymoraServer-crash-<pid>.txt" in the temporary folder, and a minidump
// "VymoraServer-crash-<pid>.dmp" beside it. The report runs on the crashing thread, so it formats
// into stack buffers and writes with plain file calls; dbghelp is found when the handlers are installed.
#include "winapi.h"

namespace Vymora {

// The unhandled-exception filter; null pointers stand for the terminate path.
LONG WINAPI crashFilter(EXCEPTION_POINTERS *exceptionPointers);

// The std::set_terminate handler: reports through crashFilter, then aborts.
[[noreturn]] void onTerminate();

// One frame line: "[crash]  <index> <module>+0x<offset>", or the bare address outside any module.
void printStackFrame(HANDLE stream, const void *address, int index);

// Installs crashFilter and onTerminate; main does this first.
void installCrashHandlers();

} // namespace Vymora
