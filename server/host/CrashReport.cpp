#include "server/host/CrashReport.h"

#include "common/windows/HandleOwner.h"

#include <cstdlib>
#include <exception>

namespace Vymora {
namespace {

// One report line, built in place without allocating.
class Line {
public:
    Line &text(const char *s)
    {
        while (*s && size_ < sizeof buffer_ - 1)
            buffer_[size_++] = *s++;
        return *this;
    }

    Line &hex(unsigned long long value, int minDigits = 1, bool upper = false)
    {
        const char *digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
        char reversed[16];
        int n = 0;
        do {
            reversed[n++] = digits[value & 0xF];
            value >>= 4;
        } while (value);
        for (; n < minDigits; ++n)
            reversed[n] = '0';
        while (n > 0 && size_ < sizeof buffer_ - 1)
            buffer_[size_++] = reversed[--n];
        return *this;
    }

    // A number right-aligned in at least `width` places.
    Line &decimal(long long value, int width = 1)
    {
        char reversed[24];
        int n = 0;
        unsigned long long magnitude = value < 0 ? 0ull - static_cast<unsigned long long>(value) : value;
        do {
            reversed[n++] = char('0' + magnitude % 10);
            magnitude /= 10;
        } while (magnitude);
        if (value < 0)
            reversed[n++] = '-';
        for (; n < width; ++n)
            reversed[n] = ' ';
        while (n > 0 && size_ < sizeof buffer_ - 1)
            buffer_[size_++] = reversed[--n];
        return *this;
    }

    // A pointer the way the runtime's "%p" prints it: 16 upper-case hex digits.
    Line &pointer(const void *p) { return hex(reinterpret_cast<uintptr_t>(p), 16, true); }

    // UTF-16 text as UTF-8 (paths of the report).
    Line &wide(const WCHAR *s)
    {
        for (; *s; ++s) {
            const unsigned c = *s;
            if (c < 0x80) {
                put(c);
            } else if (c < 0x800) {
                put(0xC0 | (c >> 6));
                put(0x80 | (c & 0x3F));
            } else {
                put(0xE0 | (c >> 12));
                put(0x80 | ((c >> 6) & 0x3F));
                put(0x80 | (c & 0x3F));
            }
        }
        return *this;
    }

    const char *str()
    {
        buffer_[size_] = 0;
        return buffer_;
    }

    void writeTo(HANDLE out)
    {
        if (!out || out == INVALID_HANDLE_VALUE)
            return;
        buffer_[size_] = '\n';
        DWORD written = 0;
        WriteFile(out, buffer_, DWORD(size_ + 1), &written, nullptr);
    }

private:
    void put(unsigned byte)
    {
        if (size_ < sizeof buffer_ - 1)
            buffer_[size_++] = char(byte);
    }

    char buffer_[1024];
    size_t size_ = 0;
};

// "<temp>VymoraServer-crash-<pid><extension>"; false without a temporary folder or when the whole
// path would not be shorter than MAX_PATH.
bool reportPath(const char *extension, WCHAR (&path)[MAX_PATH])
{
    const DWORD folder = GetTempPathW(MAX_PATH, path);
    if (folder == 0 || folder >= MAX_PATH)
        return false;
    Line name;
    name.text("VymoraServer-crash-").decimal(GetCurrentProcessId()).text(extension);
    size_t length = folder;
    for (const char *c = name.str(); *c; ++c) {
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
    return CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
}

template <typename F>
F findExport(HMODULE module, const char *name)
{
    return module ? reinterpret_cast<F>(GetProcAddress(module, name)) : nullptr;
}

// Writes the minidump; true when its file could be created.
bool writeDump(HMODULE dbghelp, EXCEPTION_POINTERS *pointers, WCHAR (&path)[MAX_PATH])
{
    const auto writeMiniDump = findExport<decltype(&MiniDumpWriteDump)>(dbghelp, "MiniDumpWriteDump");
    if (!writeMiniDump)
        return false;
    const HandleOwner file(createReportFile(".dmp", path));
    if (!file)
        return false;
    MINIDUMP_EXCEPTION_INFORMATION info{GetCurrentThreadId(), pointers, FALSE};
    writeMiniDump(GetCurrentProcess(), GetCurrentProcessId(), file.get(), MiniDumpWithDataSegs,
                  pointers ? &info : nullptr, nullptr, nullptr);
    return true;
}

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
        Line().text("[crash] no exception record").writeTo(out);
        return;
    }
    Line()
        .text("[crash] unhandled exception 0x")
        .hex(record->ExceptionCode, 8)
        .text(" at ")
        .pointer(record->ExceptionAddress)
        .writeTo(out);
    const bool accessFault =
        record->ExceptionCode == STATUS_ACCESS_VIOLATION || record->ExceptionCode == STATUS_IN_PAGE_ERROR;
    if (accessFault && record->NumberParameters >= 2) {
        Line()
            .text("[crash] ")
            .text(accessText(record->ExceptionInformation[0]))
            .text(" address 0x")
            .hex(record->ExceptionInformation[1])
            .writeTo(out);
    }
    printStackFrame(out, record->ExceptionAddress, -1);
}

// Readies the symbol handler for a stack walk; frames beyond the faulting one are not printed.
void prepareSymbols(HMODULE dbghelp)
{
    const auto initialize = findExport<decltype(&SymInitialize)>(dbghelp, "SymInitialize");
    const auto setOptions = findExport<decltype(&SymSetOptions)>(dbghelp, "SymSetOptions");
    findExport<decltype(&SymFromAddr)>(dbghelp, "SymFromAddr");
    const bool canWalk = findExport<FARPROC>(dbghelp, "StackWalk64") &&
                         findExport<FARPROC>(dbghelp, "SymFunctionTableAccess64") &&
                         findExport<FARPROC>(dbghelp, "SymGetModuleBase64");
    if (!canWalk)
        return;
    if (setOptions)
        setOptions(SYMOPT_UNDNAME | SYMOPT_DEFERRED_LOADS | SYMOPT_LOAD_LINES);
    if (initialize)
        initialize(GetCurrentProcess(), nullptr, TRUE);
}

} // namespace

void printStackFrame(HANDLE stream, const void *address, int index)
{
    HMODULE module = nullptr;
    const DWORD flags = GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT;
    char path[MAX_PATH] = "";
    if (!GetModuleHandleExA(flags, static_cast<LPCSTR>(address), &module) ||
        GetModuleFileNameA(module, path, MAX_PATH) == 0) {
        Line().text("[crash]  ").decimal(index, 2).text(" 0x").hex(reinterpret_cast<uintptr_t>(address)).writeTo(stream);
        return;
    }
    const char *name = path;
    for (const char *c = path; *c; ++c)
        if (*c == '\\' || *c == '/')
            name = c + 1;
    const uintptr_t offset = reinterpret_cast<uintptr_t>(address) - reinterpret_cast<uintptr_t>(module);
    Line().text("[crash]  ").decimal(index, 2).text(" ").text(name).text("+0x").hex(offset).writeTo(stream);
}

LONG WINAPI crashFilter(EXCEPTION_POINTERS *exceptionPointers)
{
    HANDLE errors = GetStdHandle(STD_ERROR_HANDLE);
    WCHAR textPath[MAX_PATH];
    const HandleOwner text(createReportFile(".txt", textPath));

    HMODULE dbghelp = LoadLibraryW(VY_W("dbghelp.dll"));
    WCHAR dumpPath[MAX_PATH];
    if (writeDump(dbghelp, exceptionPointers, dumpPath)) {
        Line written;
        written.text("[crash] minidump written: ").wide(dumpPath);
        written.writeTo(errors);
        written.writeTo(text.get());
    }

    writeExceptionLines(errors, exceptionPointers);
    writeExceptionLines(text.get(), exceptionPointers);
    if (dbghelp && exceptionPointers && exceptionPointers->ContextRecord)
        prepareSymbols(dbghelp);
    return EXCEPTION_EXECUTE_HANDLER;
}

void onTerminate()
{
    Line().text("[crash] std::terminate() called").writeTo(GetStdHandle(STD_ERROR_HANDLE));
    crashFilter(nullptr);
    std::abort();
}

void installCrashHandlers()
{
    SetUnhandledExceptionFilter(crashFilter);
    std::set_terminate(onTerminate);
}

} // namespace Vymora
