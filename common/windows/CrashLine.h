#pragma once
// One line of a crash report, built and written on a crashing thread: a fixed buffer, no allocation,
// no locks, only plain file calls. Text that does not fit is cut.
#include "winapi.h"

#include <cstddef>
#include <cstdint>

namespace Vymora {

class CrashLine {
public:
    CrashLine &text(const char *s);
    // Lower-case hexadecimal (upper-case on request), padded with zeros to at least minDigits.
    CrashLine &hex(unsigned long long value, int minDigits = 1, bool upper = false);
    // A number right-aligned in at least `width` places.
    CrashLine &decimal(long long value, int width = 1);
    // Exactly `digits` decimal places of value, padded with zeros (the fraction of a fixed-point number).
    CrashLine &zeroPadded(unsigned long long value, int digits);
    // A pointer the way the runtime's "%p" prints it: 16 upper-case hex digits.
    CrashLine &pointer(const void *p) { return hex(reinterpret_cast<uintptr_t>(p), 16, true); }
    // UTF-16 text as UTF-8.
    CrashLine &wide(const WCHAR *s);
    // "<module file name>+0x<offset>" for an address inside a loaded module; false, with nothing
    // added, for any other address.
    bool moduleOffset(const void *address);

    const char *str();
    size_t size() const { return size_; }

    // The line and "\n" in one write; nothing for a null or invalid handle.
    void writeTo(HANDLE out);
    // The line and "\n" as UTF-16 to the debugger.
    void writeToDebugger();

private:
    void put(unsigned byte);

    char buffer_[1024];
    size_t size_ = 0;
};

} // namespace Vymora
