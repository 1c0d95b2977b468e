#include "winshim/base/WinCodePage.h"

#include "winshim/base/Utf.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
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

// How many of the first n bytes are ASCII before the first that is not; eight at a time.
size_t asciiRun(const unsigned char *text, size_t n)
{
    size_t run = 0;
    for (uint64_t eight = 0; run + 8 <= n; run += 8) {
        std::memcpy(&eight, text + run, 8);
        if (eight & 0x8080808080808080ull)
            break;
    }
    while (run < n && text[run] < 0x80)
        ++run;
    return run;
}

bool badArguments(UINT codePage, const void *in, int inLength, const void *out, int outLength)
{
    return codePage != CP_UTF8 || !in || inLength == 0 || inLength < -1 || outLength < 0 || (outLength > 0 && !out);
}

} // namespace

// Converted straight into wide, or only counted when wideLength is 0: a text of megabytes takes no
// copy on the way, and a run of ASCII goes over a byte at a time without the decoder.
int WINAPI MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR multiByte, int multiByteLength, LPWSTR wide,
                               int wideLength)
{
    if (badArguments(codePage, multiByte, multiByteLength, wide, wideLength)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const auto *text = reinterpret_cast<const unsigned char *>(multiByte);
    const size_t size = lengthOf(multiByte, multiByteLength);
    const bool counting = wideLength == 0;
    const size_t room = counting ? SIZE_MAX : size_t(wideLength);
    size_t units = 0;
    for (size_t i = 0; i < size;) {
        const size_t run = asciiRun(text + i, std::min(size - i, room - units));
        if (!counting) {
            for (size_t k = 0; k < run; ++k)
                wide[units + k] = WCHAR(text[i + k]);
        }
        i += run;
        units += run;
        if (i == size)
            break;
        char32_t cp = kReplacementCharacter;
        if (text[i] < 0x80) {
            cp = text[i++];
        } else if (!nextUtf8(text, size, i, cp)) {
            if (flags & MB_ERR_INVALID_CHARS) {
                SetLastError(ERROR_NO_UNICODE_TRANSLATION);
                return 0;
            }
            cp = kReplacementCharacter;
        }
        char16_t pair[2];
        const size_t n = size_t(encodeUtf16(cp, pair));
        if (units + n > room) {
            SetLastError(ERROR_INSUFFICIENT_BUFFER);
            return 0;
        }
        for (size_t k = 0; k < n; ++k, ++units) {
            if (!counting)
                wide[units] = WCHAR(pair[k]);
        }
    }
    return int(units);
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
