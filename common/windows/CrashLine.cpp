#include "common/windows/CrashLine.h"

namespace Vymora {
namespace {

bool highSurrogate(unsigned unit)
{
    return unit >= 0xD800 && unit < 0xDC00;
}

bool lowSurrogate(unsigned unit)
{
    return unit >= 0xDC00 && unit < 0xE000;
}

// One UTF-8 sequence from `s`; advances past it. A malformed byte stands for U+FFFD.
char32_t nextCodePoint(const unsigned char *&s, const unsigned char *end)
{
    const unsigned lead = *s++;
    int more = 0;
    char32_t c = 0;
    if (lead < 0x80)
        return lead;
    if ((lead & 0xE0) == 0xC0) {
        more = 1;
        c = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        more = 2;
        c = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        more = 3;
        c = lead & 0x07;
    } else {
        return 0xFFFD;
    }
    for (; more > 0; --more) {
        if (s == end || (*s & 0xC0) != 0x80)
            return 0xFFFD;
        c = (c << 6) | (*s++ & 0x3F);
    }
    return c;
}

} // namespace

CrashLine &CrashLine::text(const char *s)
{
    while (*s && size_ < sizeof buffer_ - 1)
        buffer_[size_++] = *s++;
    return *this;
}

CrashLine &CrashLine::hex(unsigned long long value, int minDigits, bool upper)
{
    const char *digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    char reversed[16];
    int n = 0;
    do {
        reversed[n++] = digits[value & 0xF];
        value >>= 4;
    } while (value);
    for (; n < minDigits && n < int(sizeof reversed); ++n)
        reversed[n] = '0';
    while (n > 0 && size_ < sizeof buffer_ - 1)
        buffer_[size_++] = reversed[--n];
    return *this;
}

CrashLine &CrashLine::decimal(long long value, int width)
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
    for (; n < width && n < int(sizeof reversed); ++n)
        reversed[n] = ' ';
    while (n > 0 && size_ < sizeof buffer_ - 1)
        buffer_[size_++] = reversed[--n];
    return *this;
}

CrashLine &CrashLine::zeroPadded(unsigned long long value, int digits)
{
    char reversed[20];
    int n = 0;
    for (; n < digits && n < int(sizeof reversed); ++n) {
        reversed[n] = char('0' + value % 10);
        value /= 10;
    }
    while (n > 0 && size_ < sizeof buffer_ - 1)
        buffer_[size_++] = reversed[--n];
    return *this;
}

CrashLine &CrashLine::wide(const WCHAR *s)
{
    for (; *s; ++s) {
        unsigned c = *s;
        if (highSurrogate(c) && lowSurrogate(s[1])) {
            c = 0x10000 + ((c - 0xD800) << 10) + (unsigned(s[1]) - 0xDC00);
            ++s;
        } else if (highSurrogate(c) || lowSurrogate(c)) {
            c = 0xFFFD;
        }
        if (c < 0x80) {
            put(c);
        } else if (c < 0x800) {
            put(0xC0 | (c >> 6));
            put(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            put(0xE0 | (c >> 12));
            put(0x80 | ((c >> 6) & 0x3F));
            put(0x80 | (c & 0x3F));
        } else {
            put(0xF0 | (c >> 18));
            put(0x80 | ((c >> 12) & 0x3F));
            put(0x80 | ((c >> 6) & 0x3F));
            put(0x80 | (c & 0x3F));
        }
    }
    return *this;
}

bool CrashLine::moduleOffset(const void *address)
{
    HMODULE module = nullptr;
    const DWORD flags = GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT;
    WCHAR path[MAX_PATH];
    if (!address || !GetModuleHandleExW(flags, static_cast<LPCWSTR>(address), &module) || !module ||
        GetModuleFileNameW(module, path, MAX_PATH) == 0)
        return false;
    const WCHAR *name = path;
    for (const WCHAR *c = path; *c; ++c)
        if (*c == u'/' || *c == u'\\')
            name = c + 1;
    wide(name).text("+0x").hex(reinterpret_cast<uintptr_t>(address) - reinterpret_cast<uintptr_t>(module));
    return true;
}

const char *CrashLine::str()
{
    buffer_[size_] = 0;
    return buffer_;
}

void CrashLine::writeTo(HANDLE out)
{
    if (!out || out == INVALID_HANDLE_VALUE)
        return;
    buffer_[size_] = '\n';
    DWORD written = 0;
    WriteFile(out, buffer_, DWORD(size_ + 1), &written, nullptr);
}

void CrashLine::writeToDebugger()
{
    WCHAR units[sizeof buffer_ + 2];
    size_t n = 0;
    const auto *s = reinterpret_cast<const unsigned char *>(buffer_);
    const unsigned char *end = s + size_;
    while (s < end) {
        const char32_t c = nextCodePoint(s, end);
        if (c < 0x10000) {
            units[n++] = WCHAR(c);
            continue;
        }
        units[n++] = WCHAR(0xD800 + ((c - 0x10000) >> 10));
        units[n++] = WCHAR(0xDC00 + ((c - 0x10000) & 0x3FF));
    }
    units[n++] = u'\n';
    units[n] = 0;
    OutputDebugStringW(units);
}

void CrashLine::put(unsigned byte)
{
    if (size_ < sizeof buffer_ - 1)
        buffer_[size_++] = char(byte);
}

} // namespace Vymora
