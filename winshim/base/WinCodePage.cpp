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

// How many characters of two bytes, U+0080..U+07FF, as the accented letters of European languages are,
// begin the first n bytes, eight at a time in a loop of a fixed length, which the compiler takes in
// vectors; each is written to out as its unit, unless out is null.
size_t twoByteRun(const unsigned char *text, size_t n, WCHAR *out)
{
    // Only a two-byte character's lead byte may begin a run: anything else goes on at once.
    if (n < 2 || text[0] < 0xC2 || text[0] > 0xDF)
        return 0;
    size_t run = 0;
    for (unsigned char bytes[16]; 2 * run + sizeof bytes <= n; run += 8) {
        std::memcpy(bytes, text + 2 * run, sizeof bytes);
        unsigned char outside = 0;
        for (size_t k = 0; k < 8; ++k) {
            const unsigned char lead = bytes[2 * k];
            outside |= uint8_t((lead < 0xC2 ? 1 : 0) | (lead > 0xDF ? 1 : 0) | ((bytes[2 * k + 1] & 0xC0) != 0x80 ? 1 : 0));
        }
        if (outside != 0)
            break;
        if (!out)
            continue;
        for (size_t k = 0; k < 8; ++k)
            out[run + k] = WCHAR(((bytes[2 * k] & 0x1F) << 6) | (bytes[2 * k + 1] & 0x3F));
    }
    return run;
}

// How many of the first n bytes can begin no character: stray continuation bytes, and bytes UTF-8 never
// has (0x80..0xC1, 0xF5..0xFF). Each reads as a replacement character of its own, whatever is around it.
size_t strayRun(const unsigned char *text, size_t n)
{
    size_t run = 0;
    while (run < n && ((text[run] >= 0x80 && text[run] < 0xC2) || text[run] >= 0xF5))
        ++run;
    return run;
}

bool badArguments(UINT codePage, const void *in, int inLength, const void *out, int outLength)
{
    return codePage != CP_UTF8 || !in || inLength == 0 || inLength < -1 || outLength < 0 || (outLength > 0 && !out);
}

} // namespace

// Converted straight into wide, or only counted when wideLength is 0: a text of megabytes takes no
// copy on the way, and runs of ASCII, of stray bytes and of two-byte characters go over without the
// decoder, the two-byte ones eight at a time.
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
        const size_t stray = (flags & MB_ERR_INVALID_CHARS) ? 0 : strayRun(text + i, std::min(size - i, room - units));
        if (!counting)
            std::fill_n(wide + units, stray, WCHAR(kReplacementCharacter));
        i += stray;
        units += stray;
        const size_t pairs = twoByteRun(text + i, std::min(size - i, 2 * std::min(room - units, size)),
                                        counting ? nullptr : wide + units);
        i += 2 * pairs;
        units += pairs;
        if (stray + pairs > 0)
            continue;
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
