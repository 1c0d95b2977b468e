#include "winshim/base/WinCodePage.h"

#include <string>

namespace {

constexpr char32_t replacement = 0xFFFD;

// The code point at text[i] (advancing i), or false for a malformed, overlong or surrogate sequence;
// i then stands after the bytes that were consumed as part of it.
bool nextUtf8(const unsigned char *text, size_t size, size_t &i, char32_t &cp)
{
    const unsigned char lead = text[i++];
    if (lead < 0x80) {
        cp = lead;
        return true;
    }
    int extra = lead >= 0xF0 && lead <= 0xF4 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC2 && lead < 0xE0 ? 1 : -1;
    if (lead >= 0xF5 || extra < 0)
        return false;
    cp = lead & (0x3F >> extra);
    for (int k = 0; k < extra; ++k, ++i) {
        if (i >= size || (text[i] & 0xC0) != 0x80)
            return false;
        cp = (cp << 6) | (text[i] & 0x3F);
    }
    const char32_t least[] = {0, 0x80, 0x800, 0x10000};
    return cp >= least[extra] && cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF);
}

// The code point at text[i] (advancing i), or false for a lone surrogate.
bool nextUtf16(const WCHAR *text, size_t size, size_t &i, char32_t &cp)
{
    const char32_t unit = text[i++];
    if (unit < 0xD800 || unit > 0xDFFF) {
        cp = unit;
        return true;
    }
    if (unit >= 0xDC00 || i >= size || text[i] < 0xDC00 || text[i] > 0xDFFF)
        return false;
    cp = 0x10000 + ((unit - 0xD800) << 10) + (char32_t(text[i++]) - 0xDC00);
    return true;
}

void appendUtf16(std::u16string &out, char32_t cp)
{
    if (cp < 0x10000) {
        out += char16_t(cp);
        return;
    }
    cp -= 0x10000;
    out += char16_t(0xD800 + (cp >> 10));
    out += char16_t(0xDC00 + (cp & 0x3FF));
}

void appendUtf8(std::string &out, char32_t cp)
{
    if (cp < 0x80) {
        out += char(cp);
    } else if (cp < 0x800) {
        out += char(0xC0 | (cp >> 6));
        out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += char(0xE0 | (cp >> 12));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    } else {
        out += char(0xF0 | (cp >> 18));
        out += char(0x80 | ((cp >> 12) & 0x3F));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    }
}

template <typename Char>
size_t lengthOf(const Char *text, int length)
{
    if (length >= 0)
        return size_t(length);
    size_t n = 0;
    while (text[n])
        ++n;
    return n + 1;
}

// Hands the converted text out as the calls do: its size, or a copy into out when it fits.
template <typename Char, typename Text>
int deliver(const Text &converted, Char *out, int outLength)
{
    if (outLength == 0)
        return int(converted.size());
    if (converted.size() > size_t(outLength)) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    for (size_t i = 0; i < converted.size(); ++i)
        out[i] = Char(converted[i]);
    return int(converted.size());
}

bool badArguments(UINT codePage, const void *in, int inLength, const void *out, int outLength)
{
    return codePage != CP_UTF8 || !in || inLength == 0 || inLength < -1 || outLength < 0 || (outLength > 0 && !out);
}

} // namespace

int WINAPI MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR multiByte, int multiByteLength, LPWSTR wide,
                               int wideLength)
{
    if (badArguments(codePage, multiByte, multiByteLength, wide, wideLength)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const auto *text = reinterpret_cast<const unsigned char *>(multiByte);
    const size_t size = lengthOf(multiByte, multiByteLength);
    std::u16string converted;
    for (size_t i = 0; i < size;) {
        char32_t cp = 0;
        if (nextUtf8(text, size, i, cp)) {
            appendUtf16(converted, cp);
            continue;
        }
        if (flags & MB_ERR_INVALID_CHARS) {
            SetLastError(ERROR_NO_UNICODE_TRANSLATION);
            return 0;
        }
        appendUtf16(converted, replacement);
    }
    return deliver(converted, wide, wideLength);
}

int WINAPI WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR wide, int wideLength, LPSTR multiByte,
                               int multiByteLength, LPCSTR defaultChar, BOOL *usedDefaultChar)
{
    if (badArguments(codePage, wide, wideLength, multiByte, multiByteLength) || defaultChar || usedDefaultChar) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const size_t size = lengthOf(wide, wideLength);
    std::string converted;
    for (size_t i = 0; i < size;) {
        char32_t cp = 0;
        if (nextUtf16(wide, size, i, cp)) {
            appendUtf8(converted, cp);
            continue;
        }
        if (flags & WC_ERR_INVALID_CHARS) {
            SetLastError(ERROR_NO_UNICODE_TRANSLATION);
            return 0;
        }
        appendUtf8(converted, replacement);
    }
    return deliver(converted, multiByte, multiByteLength);
}
