/*
 * Writes a small minidump and answers the symbol calls with fixed results, apart from the module
 * base lookup. MiniDumpWriteDump builds the header, directory entry and exception stream on the
 * stack, then writes them in file order through writeAll. Positions in the file come from the
 * struct sizes, so the structs and the write order must change together.
 */
#include "winshim/crash/Crash.h"
#include "winshim/crash/LoadedModules.h"
#include "winshim/objects/Objects.h"

#include <ctime>

// The dump is a minidump header with, when exception information is given, one exception stream.
// Everything is written with WriteFile from stack memory, as the caller is a crashing thread.

namespace {

constexpr uint32_t dumpSignature = 0x504D444Du; // "MDMP"
constexpr uint32_t dumpVersion = 0xA793u;
constexpr uint32_t exceptionStream = 6;

#pragma pack(push, 4)
// These structs go to the file byte for byte, so member order, widths and packing are the format.
struct DumpHeader {
    uint32_t signature;
    uint32_t version;
    uint32_t streamCount;
    uint32_t directoryRva;
    uint32_t checkSum;
    uint32_t timeDateStamp;
    uint64_t flags;
};

struct DirectoryEntry {
    uint32_t streamType;
    uint32_t dataSize;
    uint32_t rva;
};

struct DumpException {
    uint32_t threadId;
    uint32_t alignment;
    uint32_t code;
    uint32_t flags;
    uint64_t record;
    uint64_t address;
    uint32_t parameterCount;
    uint32_t unusedAlignment;
    uint64_t information[EXCEPTION_MAXIMUM_PARAMETERS];
    uint32_t contextSize;
    uint32_t contextRva;
};
#pragma pack(pop)

// A short write counts as failure, since the parts that follow would land at the wrong offsets.
bool writeAll(HANDLE file, const void *data, DWORD size)
{
    DWORD written = 0;
    return WriteFile(file, data, size, &written, nullptr) && written == size;
}

// Expects a zeroed target. Without an exception record only the thread id is set, and the context
// size and position stay zero in either case, meaning that no context is stored.
void fillException(DumpException &out, const MINIDUMP_EXCEPTION_INFORMATION &info)
{
    out.threadId = info.ThreadId;
    const EXCEPTION_RECORD *record = info.ExceptionPointers ? info.ExceptionPointers->ExceptionRecord : nullptr;
    if (!record)
        return;
    out.code = record->ExceptionCode;
    out.flags = record->ExceptionFlags;
    out.address = reinterpret_cast<uintptr_t>(record->ExceptionAddress);
    out.parameterCount = record->NumberParameters;
    // The second bound keeps the copy inside the 15-element arrays, whatever count the record
    // claims.
    for (DWORD i = 0; i < record->NumberParameters && i < EXCEPTION_MAXIMUM_PARAMETERS; ++i)
        out.information[i] = record->ExceptionInformation[i];
}

} // namespace

BOOL WINAPI MiniDumpWriteDump(HANDLE, DWORD, HANDLE file, MINIDUMP_TYPE dumpType,
                              MINIDUMP_EXCEPTION_INFORMATION *exceptionParam, MINIDUMP_USER_STREAM_INFORMATION *,
                              MINIDUMP_CALLBACK_INFORMATION *)
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    // With no exception information the stream count stays 0, and the header alone is a complete
    // file.
    DumpHeader header{dumpSignature, dumpVersion, 0, sizeof(DumpHeader), 0, uint32_t(now.tv_sec), uint64_t(dumpType)};
    if (!exceptionParam)
        return writeAll(file, &header, sizeof header);
    header.streamCount = 1;
    // The stream follows the header and this entry: 32 + 12 bytes puts it at offset 44. Its 168
    // bytes bring the file to 212.
    const DirectoryEntry entry{exceptionStream, sizeof(DumpException), sizeof(DumpHeader) + sizeof(DirectoryEntry)};
    DumpException exception{};
    fillException(exception, *exceptionParam);
    // Stops at the first failed write, so a FALSE result can leave a partial file behind.
    return writeAll(file, &header, sizeof header) && writeAll(file, &entry, sizeof entry) &&
           writeAll(file, &exception, sizeof exception);
}

DWORD WINAPI SymSetOptions(DWORD options)
{
    return options;
}

BOOL WINAPI SymInitialize(HANDLE, LPCSTR, BOOL)
{
    return TRUE;
}

BOOL WINAPI SymFromAddr(HANDLE, DWORD64, DWORD64 *, SYMBOL_INFO *)
{
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
}

BOOL WINAPI StackWalk64(DWORD, HANDLE, HANDLE, STACKFRAME64 *, PVOID, PREAD_PROCESS_MEMORY_ROUTINE64,
                        PFUNCTION_TABLE_ACCESS_ROUTINE64, PGET_MODULE_BASE_ROUTINE64, PTRANSLATE_ADDRESS_ROUTINE64)
{
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
}

PVOID WINAPI SymFunctionTableAccess64(HANDLE, DWORD64)
{
    return nullptr;
}

DWORD64 WINAPI SymGetModuleBase64(HANDLE, DWORD64 address)
{
    uintptr_t base = 0;
    // Only the base is wanted; the path is cut to fit this small buffer and ignored.
    char path[8];
    return winshim::findImageOf(uintptr_t(address), base, path, sizeof path) ? base : 0;
}
