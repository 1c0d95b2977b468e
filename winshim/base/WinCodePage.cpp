#include "winshim/base/WinCodePage.h"

#include "winshim/base/Utf.h"

#include <string>

namespace {

using namespace winshim;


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
    // One unit per byte at most: one allocation for a text of megabytes.
    converted.reserve(size);
    for (size_t i = 0; i < size;) {
        // Texts of megabytes are mostly ASCII: one unit per byte, without the decoder.
        if (text[i] < 0x80) {
            converted.push_back(char16_t(text[i++]));
            continue;
        }
        char32_t cp = 0;
        if (!nextUtf8(text, size, i, cp)) {
            if (flags & MB_ERR_INVALID_CHARS) {
                SetLastError(ERROR_NO_UNICODE_TRANSLATION);
                return 0;
            }
            cp = kReplacementCharacter;
        }
        char16_t units[2];
        converted.append(units, size_t(encodeUtf16(cp, units)));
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
    converted.reserve(size);
    for (size_t i = 0; i < size;) {
        if (wide[i] < 0x80) {
            converted.push_back(char(wide[i++]));
            continue;
        }
        char32_t cp = 0;
        if (!nextUtf16(wide, size, i, cp)) {
            if (flags & WC_ERR_INVALID_CHARS) {
                SetLastError(ERROR_NO_UNICODE_TRANSLATION);
                return 0;
            }
            cp = kReplacementCharacter;
        }
        char units[4];
        converted.append(units, size_t(encodeUtf8(cp, units)));
    }
    return deliver(converted, multiByte, multiByteLength);
}
