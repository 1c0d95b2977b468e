/*
 * Writes crash reports from the failing thread. installCrashHandlers() fills the global dbgHelp
 * before it sets either handler, so crashFilter() only reads pointers that are already looked up.
 * Both routes meet in crashFilter(): the system hands it the exception, while onTerminate() passes
 * null and then aborts. The filter opens the text file, tries the minidump, then sends the same
 * exception lines to standard error and to the file; a dump that cannot be created only drops the
 * line that names it.
 */
#include "server/host/CrashReport.h"

#include "common/windows/CrashLine.h"
#include "common/windows/HandleOwner.h"

#include <cstdlib>
#include <exception>

namespace Vymora {
namespace {

// "<temp>VymoraServer-crash-<pid><extension>"; false without a temporary folder or when the whole
// path would not be shorter than MAX_PATH.
bool reportPath(const char *extension, WCHAR (&path)[MAX_PATH])
{
    // On success GetTempPathW returns the length without the terminator, but for a buffer that is
    // too small it returns the size needed, hence the upper test. The folder ends in a backslash,
    // so the name can follow directly.
    const DWORD folder = GetTempPathW(MAX_PATH, path);
    if (folder == 0 || folder >= MAX_PATH)
        return false;
    CrashLine name;
    name.text("VymoraServer-crash-").decimal(GetCurrentProcessId()).text(extension);
    size_t length = folder;
    for (const char *c = name.str(); *c; ++c) {
        // Keeps one place for the terminator: the last character can go to index 258 and the zero
        // to 259.
        if (length + 1 >= MAX_PATH)
            return false;
        path[length++] = WCHAR(*c);
    }
    path[length] = 0;
    return true;
}

HANDLE createReportFile(const char *extension, WCHAR (&path)[MAX_PATH])
{
    if (!reportPath(extension, path))
        return INVALID_HANDLE_VALUE;
    // CREATE_ALWAYS replaces a report left by an earlier process with the same id; share mode 0
    // keeps others from opening the file while it is being written.
    return CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
}

template <typename F>
F findExport(HMODULE module, const char *name)
{
    // A library that failed to load gives null for each export, which the users of dbgHelp test
    // before calling.
    return module ? reinterpret_cast<F>(GetProcAddress(module, name)) : nullptr;
}

// dbghelp's entry points, looked up when the handlers are installed: loading a library and finding
// its exports take the loader's locks and allocate, which a thread that crashed holding them (or
// inside the allocator) would wait on for ever.
struct DbgHelp {
    bool loaded = false;
    decltype(&MiniDumpWriteDump) writeMiniDump = nullptr;
    decltype(&SymInitialize) initialize = nullptr;
    decltype(&SymSetOptions) setOptions = nullptr;
    bool canWalk = false;
};

DbgHelp dbgHelp;

void loadDbgHelp()
{
    // The module is not freed, because the stored pointers must stay valid for as long as a crash
    // can happen.
    const HMODULE module = LoadLibraryW(VY_W("dbghelp.dll"));
    dbgHelp.loaded = module != nullptr;
    dbgHelp.writeMiniDump = findExport<decltype(&MiniDumpWriteDump)>(module, "MiniDumpWriteDump");
    dbgHelp.initialize = findExport<decltype(&SymInitialize)>(module, "SymInitialize");
    dbgHelp.setOptions = findExport<decltype(&SymSetOptions)>(module, "SymSetOptions");
    findExport<decltype(&SymFromAddr)>(module, "SymFromAddr");
    dbgHelp.canWalk = findExport<FARPROC>(module, "StackWalk64") &&
                      findExport<FARPROC>(module, "SymFunctionTableAccess64") &&
                      findExport<FARPROC>(module, "SymGetModuleBase64");
}

// Writes the minidump; true when its file could be created.
bool writeDump(EXCEPTION_POINTERS *pointers, WCHAR (&path)[MAX_PATH])
{
    if (!dbgHelp.writeMiniDump)
        return false;
    const HandleOwner file(createReportFile(".dmp", path));
    if (!file)
        return false;
    // FALSE says that the exception pointers are addresses in the calling process, which is also
    // the one being dumped.
    MINIDUMP_EXCEPTION_INFORMATION info{GetCurrentThreadId(), pointers, FALSE};
    // MiniDumpWithDataSegs adds the modules' data sections, so global variables can be inspected.
    // On the terminate path the dump is written without exception information.
    dbgHelp.writeMiniDump(GetCurrentProcess(), GetCurrentProcessId(), file.get(), MiniDumpWithDataSegs,
                          pointers ? &info : nullptr, nullptr, nullptr);
    return true;
}

// Windows reports 0 for a read and 1 for a write; a data-execution fault is 8 and takes the
// default.
const char *accessText(ULONG_PTR kind)
{
    switch (kind) {
    case 0: return "reading";
    case 1: return "writing";
    default: return "executing";
    }
}

void writeExceptionLines(HANDLE out, const EXCEPTION_POINTERS *pointers)
{
    const EXCEPTION_RECORD *record = pointers ? pointers->ExceptionRecord : nullptr;
    if (!record) {
        CrashLine().text("[crash] no exception record").writeTo(out);
        return;
    }
    CrashLine()
        .text("[crash] unhandled exception 0x")
        .hex(record->ExceptionCode, 8)
        .text(" at ")
        .pointer(record->ExceptionAddress)
        .writeTo(out);
    const bool accessFault =
        record->ExceptionCode == STATUS_ACCESS_VIOLATION || record->ExceptionCode == STATUS_IN_PAGE_ERROR;
    // Entry 0 of ExceptionInformation is the kind of access and entry 1 the address; they are
    // filled only as far as NumberParameters says.
    if (accessFault && record->NumberParameters >= 2) {
        CrashLine()
            .text("[crash] ")
            .text(accessText(record->ExceptionInformation[0]))
            .text(" address 0x")
            .hex(record->ExceptionInformation[1])
            .writeTo(out);
    }
    // Index -1 sets the faulting address apart from frames counted from zero.
    printStackFrame(out, record->ExceptionAddress, -1);
}

// Readies the symbol handler for a stack walk; frames beyond the faulting one are not printed.
void prepareSymbols()
{
    if (!dbgHelp.canWalk)
        return;
    if (dbgHelp.setOptions)
        dbgHelp.setOptions(SYMOPT_UNDNAME | SYMOPT_DEFERRED_LOADS | SYMOPT_LOAD_LINES);
    if (dbgHelp.initialize)
        dbgHelp.initialize(GetCurrentProcess(), nullptr, TRUE);
}

} // namespace

void printStackFrame(HANDLE stream, const void *address, int index)
{
    CrashLine line;
    line.text("[crash]  ").decimal(index, 2).text(" ");
    if (!line.moduleOffset(address))
        line.text("0x").hex(reinterpret_cast<uintptr_t>(address));
    line.writeTo(stream);
}

LONG WINAPI crashFilter(EXCEPTION_POINTERS *exceptionPointers)
{
    HANDLE errors = GetStdHandle(STD_ERROR_HANDLE);
    WCHAR textPath[MAX_PATH];
    // Opened before the dump is tried, so that the line with the dump's path can go into it.
    const HandleOwner text(createReportFile(".txt", textPath));

    WCHAR dumpPath[MAX_PATH];
    if (writeDump(exceptionPointers, dumpPath)) {
        CrashLine written;
        written.text("[crash] minidump written: ").wide(dumpPath);
        written.writeTo(errors);
        written.writeTo(text.get());
    }

    writeExceptionLines(errors, exceptionPointers);
    writeExceptionLines(text.get(), exceptionPointers);
    if (dbgHelp.loaded && exceptionPointers && exceptionPointers->ContextRecord)
        prepareSymbols();
    // This value lets the process end without the system's own crash dialog.
    return EXCEPTION_EXECUTE_HANDLER;
}

void onTerminate()
{
    CrashLine().text("[crash] std::terminate() called").writeTo(GetStdHandle(STD_ERROR_HANDLE));
    // With null pointers the report says "no exception record" where the code and address would
    // stand.
    crashFilter(nullptr);
    std::abort();
}

void installCrashHandlers()
{
    loadDbgHelp();
    SetUnhandledExceptionFilter(crashFilter);
    std::set_terminate(onTerminate);
}

} // namespace Vymora
