/*
 * Converts class ids between a GUID and braced text, and supplies the allocator that the text
 * comes from. StringFromCLSID formats into a narrow stack buffer and widens that into task memory,
 * which the caller then owns. CLSIDFromString goes the other way through parse, which walks a
 * single text pointer with expect and readHex.
 */
#include "winshim/com/WinCom.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Two braces, 32 hex digits and four hyphens; the terminator is not counted.
constexpr size_t clsidLength = 38;

int hexDigit(WCHAR c)
{
    if (c >= u'0' && c <= u'9')
        return c - u'0';
    if (c >= u'a' && c <= u'f')
        return c - u'a' + 10;
    if (c >= u'A' && c <= u'F')
        return c - u'A' + 10;
    return -1;
}

// The value of count hex digits at text, advancing it; false at a character that is not one.
bool readHex(LPCOLESTR &text, int count, uint64_t &value)
{
    value = 0;
    for (int i = 0; i < count; ++i, ++text) {
        const int digit = hexDigit(*text);
        if (digit < 0)
            return false;
        value = value << 4 | uint64_t(digit);
    }
    return true;
}

// Advances even on a mismatch, so a caller must stop at the first false or it could step past the
// terminator.
bool expect(LPCOLESTR &text, WCHAR c)
{
    return *text++ == c;
}

bool parse(LPCOLESTR text, GUID &out)
{
    uint64_t a = 0, b = 0, c = 0, d = 0, e = 0;
    // The || chain stops at the first failure, so short text ends at its terminator. The last test
    // rejects anything after the brace.
    if (!expect(text, u'{') || !readHex(text, 8, a) || !expect(text, u'-') || !readHex(text, 4, b)
        || !expect(text, u'-') || !readHex(text, 4, c) || !expect(text, u'-') || !readHex(text, 4, d)
        || !expect(text, u'-') || !readHex(text, 12, e) || !expect(text, u'}') || *text)
        return false;
    out.Data1 = uint32_t(a);
    out.Data2 = uint16_t(b);
    out.Data3 = uint16_t(c);
    // The fourth group is stored high byte first: C012 becomes C0, 12.
    out.Data4[0] = uint8_t(d >> 8);
    out.Data4[1] = uint8_t(d);
    for (int i = 0; i < 6; ++i)
        out.Data4[2 + i] = uint8_t(e >> (40 - 8 * i));
    return true;
}

} // namespace

LPVOID WINAPI CoTaskMemAlloc(SIZE_T size)
{
    // malloc(0) may return null, which a caller would take for exhausted memory.
    return std::malloc(size ? size : 1);
}

void WINAPI CoTaskMemFree(LPVOID memory)
{
    std::free(memory);
}

HRESULT WINAPI StringFromCLSID(REFCLSID clsid, LPOLESTR *text)
{
    if (!text)
        return E_INVALIDARG;
    char narrow[clsidLength + 1];
    std::snprintf(narrow, sizeof narrow, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", unsigned(clsid.Data1),
                  unsigned(clsid.Data2), unsigned(clsid.Data3), clsid.Data4[0], clsid.Data4[1], clsid.Data4[2],
                  clsid.Data4[3], clsid.Data4[4], clsid.Data4[5], clsid.Data4[6], clsid.Data4[7]);
    auto *wide = static_cast<LPOLESTR>(CoTaskMemAlloc((clsidLength + 1) * sizeof(WCHAR)));
    if (!wide)
        return E_OUTOFMEMORY;
    for (size_t i = 0; i <= clsidLength; ++i)
        wide[i] = WCHAR(narrow[i]);
    *text = wide;
    return S_OK;
}

HRESULT WINAPI CLSIDFromString(LPCOLESTR text, LPCLSID clsid)
{
    // Parsing into a local leaves the caller's id untouched on failure.
    GUID parsed{};
    if (!text || !clsid || !parse(text, parsed))
        return CO_E_CLASSSTRING;
    *clsid = parsed;
    return NOERROR;
}
