#pragma once
// Crashes: the unhandled-exception filter (fed by the crash signals), the module that holds an address,
// and the dump writer and symbol handler of dbghelp, which the product finds at run time.
#include "winshim/base/WinBase.h"

using PVOID = void *;
using ULONG_PTR = uintptr_t;

constexpr DWORD EXCEPTION_MAXIMUM_PARAMETERS = 15;

struct EXCEPTION_RECORD {
    DWORD ExceptionCode;
    DWORD ExceptionFlags;
    EXCEPTION_RECORD *ExceptionRecord;
    PVOID ExceptionAddress;
    DWORD NumberParameters;
    ULONG_PTR ExceptionInformation[EXCEPTION_MAXIMUM_PARAMETERS];
};

// The processor state at the fault; its contents are the stand-in's own.
struct CONTEXT;

struct EXCEPTION_POINTERS {
    EXCEPTION_RECORD *ExceptionRecord;
    CONTEXT *ContextRecord;
};

using LPTOP_LEVEL_EXCEPTION_FILTER = LONG(WINAPI *)(EXCEPTION_POINTERS *exceptionInfo);

constexpr LONG EXCEPTION_EXECUTE_HANDLER = 1;
constexpr LONG EXCEPTION_CONTINUE_SEARCH = 0;
constexpr LONG EXCEPTION_CONTINUE_EXECUTION = -1;

constexpr DWORD STATUS_ACCESS_VIOLATION = 0xC0000005u;
constexpr DWORD STATUS_IN_PAGE_ERROR = 0xC0000006u;
constexpr DWORD STATUS_ILLEGAL_INSTRUCTION = 0xC000001Du;
constexpr DWORD STATUS_FLOAT_DIVIDE_BY_ZERO = 0xC000008Eu;
constexpr DWORD STATUS_FLOAT_INVALID_OPERATION = 0xC0000090u;
constexpr DWORD STATUS_INTEGER_DIVIDE_BY_ZERO = 0xC0000094u;
constexpr DWORD STATUS_INTEGER_OVERFLOW = 0xC0000095u;

// SIGSEGV, SIGBUS, SIGILL and SIGFPE reach the filter on an alternate stack (of the installing thread).
// Unless the filter answers EXCEPTION_CONTINUE_EXECUTION, the signal's default action follows.
LPTOP_LEVEL_EXCEPTION_FILTER WINAPI SetUnhandledExceptionFilter(LPTOP_LEVEL_EXCEPTION_FILTER filter);

constexpr DWORD GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT = 0x2;
constexpr DWORD GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS = 0x4;

// Loaded images as the system maps them: a module handle is the image's base address. Only the
// FROM_ADDRESS form is supported. Both are usable on a crashing thread.
BOOL WINAPI GetModuleHandleExA(DWORD flags, LPCSTR moduleName, HMODULE *module);
DWORD WINAPI GetModuleFileNameA(HMODULE module, LPSTR fileName, DWORD size);
BOOL WINAPI GetModuleHandleExW(DWORD flags, LPCWSTR moduleName, HMODULE *module);
// The path as UTF-16 (a name that does not fit is cut, as in the A form). A null module, in either
// form, is the running program.
DWORD WINAPI GetModuleFileNameW(HMODULE module, LPWSTR fileName, DWORD size);

// dbghelp.dll (not loaded at start).
enum MINIDUMP_TYPE { MiniDumpNormal = 0x0, MiniDumpWithDataSegs = 0x1 };

struct MINIDUMP_EXCEPTION_INFORMATION {
    DWORD ThreadId;
    EXCEPTION_POINTERS *ExceptionPointers;
    BOOL ClientPointers;
};
struct MINIDUMP_USER_STREAM_INFORMATION;
struct MINIDUMP_CALLBACK_INFORMATION;

// Writes the dump's header and, with exception information, the exception stream; memory is not
// copied into the dump.
BOOL WINAPI MiniDumpWriteDump(HANDLE process, DWORD processId, HANDLE file, MINIDUMP_TYPE dumpType,
                              MINIDUMP_EXCEPTION_INFORMATION *exceptionParam,
                              MINIDUMP_USER_STREAM_INFORMATION *userStreamParam,
                              MINIDUMP_CALLBACK_INFORMATION *callbackParam);

constexpr DWORD SYMOPT_UNDNAME = 0x2;
constexpr DWORD SYMOPT_DEFERRED_LOADS = 0x4;
constexpr DWORD SYMOPT_LOAD_LINES = 0x10;

struct SYMBOL_INFO;
struct STACKFRAME64;
struct ADDRESS64;
using PREAD_PROCESS_MEMORY_ROUTINE64 = BOOL(WINAPI *)(HANDLE, DWORD64, PVOID, DWORD, DWORD *);
using PFUNCTION_TABLE_ACCESS_ROUTINE64 = PVOID(WINAPI *)(HANDLE, DWORD64);
using PGET_MODULE_BASE_ROUTINE64 = DWORD64(WINAPI *)(HANDLE, DWORD64);
using PTRANSLATE_ADDRESS_ROUTINE64 = DWORD64(WINAPI *)(HANDLE, HANDLE, ADDRESS64 *);

// The symbol handler accepts its options and initialisation; it finds no symbols and walks no stacks.
DWORD WINAPI SymSetOptions(DWORD options);
BOOL WINAPI SymInitialize(HANDLE process, LPCSTR userSearchPath, BOOL invadeProcess);
BOOL WINAPI SymFromAddr(HANDLE process, DWORD64 address, DWORD64 *displacement, SYMBOL_INFO *symbol);
BOOL WINAPI StackWalk64(DWORD machineType, HANDLE process, HANDLE thread, STACKFRAME64 *stackFrame, PVOID contextRecord,
                        PREAD_PROCESS_MEMORY_ROUTINE64 readMemoryRoutine,
                        PFUNCTION_TABLE_ACCESS_ROUTINE64 functionTableAccessRoutine,
                        PGET_MODULE_BASE_ROUTINE64 getModuleBaseRoutine,
                        PTRANSLATE_ADDRESS_ROUTINE64 translateAddress);
PVOID WINAPI SymFunctionTableAccess64(HANDLE process, DWORD64 addrBase);
DWORD64 WINAPI SymGetModuleBase64(HANDLE process, DWORD64 address);

// Not a system call: the stand-in's hook for a process about to end without its exit handlers
// (_Exit). In a build with the leak checker it reports leaked memory now, since the checker's own
// run at exit never comes; elsewhere, and on Windows, it does nothing.
void ReportLeaksBeforeFastExit();
