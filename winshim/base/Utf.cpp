#include "winshim/base/Utf.h"

namespace winshim {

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

bool nextUtf16(const char16_t *text, size_t size, size_t &i, char32_t &cp)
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

int encodeUtf8(char32_t cp, char out[4])
{
    if (cp < 0x80) {
        out[0] = char(cp);
        return 1;
    }
    if (cp < 0x800) {
        out[0] = char(0xC0 | (cp >> 6));
        out[1] = char(0x80 | (cp & 0x3F));
        return 2;
    }
    if (cp < 0x10000) {
        out[0] = char(0xE0 | (cp >> 12));
        out[1] = char(0x80 | ((cp >> 6) & 0x3F));
        out[2] = char(0x80 | (cp & 0x3F));
        return 3;
    }
    out[0] = char(0xF0 | (cp >> 18));
    out[1] = char(0x80 | ((cp >> 12) & 0x3F));
    out[2] = char(0x80 | ((cp >> 6) & 0x3F));
    out[3] = char(0x80 | (cp & 0x3F));
    return 4;
}

int encodeUtf16(char32_t cp, char16_t out[2])
{
    if (cp < 0x10000) {
        out[0] = char16_t(cp);
        return 1;
    }
    cp -= 0x10000;
    out[0] = char16_t(0xD800 + (cp >> 10));
    out[1] = char16_t(0xDC00 + (cp & 0x3FF));
    return 2;
}

std::string toUtf8(const std::u16string &text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        // Texts of megabytes are mostly ASCII: one byte per unit, without the decoder.
        if (text[i] < 0x80) {
            out.push_back(char(text[i++]));
            continue;
        }
        char32_t cp = 0;
        if (!nextUtf16(text.data(), text.size(), i, cp))
            cp = kReplacementCharacter;
        char units[4];
        out.append(units, size_t(encodeUtf8(cp, units)));
    }
    return out;
}

std::u16string toUtf16(const std::string &text)
{
    std::u16string out;
    out.reserve(text.size());
    const auto *bytes = reinterpret_cast<const unsigned char *>(text.data());
    for (size_t i = 0; i < text.size();) {
        if (bytes[i] < 0x80) {
            out.push_back(char16_t(bytes[i++]));
            continue;
        }
        char32_t cp = 0;
        if (!nextUtf8(bytes, text.size(), i, cp))
            cp = kReplacementCharacter;
        char16_t units[2];
        out.append(units, size_t(encodeUtf16(cp, units)));
    }
    return out;
}

} // namespace winshim
