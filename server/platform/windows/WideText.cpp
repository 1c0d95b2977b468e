/*
 * Each direction calls the system converter twice, first to measure the output, then to fill a
 * string of exactly that size.
 */
#include "server/platform/windows/WideText.h"

namespace Vymora {

std::string toUtf8(const WString &wide)
{
    if (wide.empty())
        return std::string();
    const int length = int(wide.size());
    // The explicit length keeps embedded nulls and counts no terminator: the single unit U+00E9
    // gives 2.
    const int size = WideCharToMultiByte(CP_UTF8, 0, wide.data(), length, nullptr, 0, nullptr, nullptr);
    if (size <= 0)
        return std::string();
    std::string out(size_t(size), '\0');
    if (WideCharToMultiByte(CP_UTF8, 0, wide.data(), length, &out[0], size, nullptr, nullptr) != size)
        return std::string();
    return out;
}

WString fromUtf8(const std::string &utf8)
{
    if (utf8.empty())
        return WString();
    const int length = int(utf8.size());
    // Counts UTF-16 units, not characters: the four bytes of U+1F600 give 2, a surrogate pair.
    const int size = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), length, nullptr, 0);
    if (size <= 0)
        return WString();
    WString out(size_t(size), u'\0');
    if (MultiByteToWideChar(CP_UTF8, 0, utf8.data(), length, &out[0], size) != size)
        return WString();
    return out;
}

} // namespace Vymora
