#include "winshim/registry/WinRegistry.h"

#include "winshim/machine/Machine.h"

#include <cstring>

namespace {

std::string lowerUtf8(const WString &text)
{
    std::string out;
    for (char16_t c : text) {
        if (c >= u'A' && c <= u'Z')
            out += char(c - u'A' + 'a');
        else if (c < 0x80)
            out += char(c);
        else
            out += '?';
    }
    return out;
}

std::string lowerAscii(std::string text)
{
    for (char &c : text)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return text;
}

// Member of an object whose name matches ignoring the case of A to Z.
const winshim::Json *findIgnoringCase(const winshim::Json &object, const std::string &lowerName)
{
    if (!object.is_object())
        return nullptr;
    for (auto member = object.begin(); member != object.end(); ++member)
        if (lowerAscii(member.key()) == lowerName)
            return &member.value();
    return nullptr;
}

WString utf16(const std::string &utf8)
{
    WString out;
    for (size_t i = 0; i < utf8.size();) {
        const unsigned char c = utf8[i];
        uint32_t cp = c;
        int extra = 0;
        if (c >= 0xF0) {
            cp = c & 0x07;
            extra = 3;
        } else if (c >= 0xE0) {
            cp = c & 0x0F;
            extra = 2;
        } else if (c >= 0xC0) {
            cp = c & 0x1F;
            extra = 1;
        }
        ++i;
        for (int k = 0; k < extra && i < utf8.size(); ++k, ++i)
            cp = (cp << 6) | (uint8_t(utf8[i]) & 0x3F);
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out += char16_t(0xD800 + (cp >> 10));
            out += char16_t(0xDC00 + (cp & 0x3FF));
        } else {
            out += char16_t(cp);
        }
    }
    return out;
}

LSTATUS store(const void *bytes, DWORD size, void *data, LPDWORD dataSize)
{
    if (!dataSize)
        return data ? ERROR_INVALID_PARAMETER : ERROR_SUCCESS;
    const DWORD room = *dataSize;
    *dataSize = size;
    if (!data)
        return ERROR_SUCCESS;
    if (room < size)
        return ERROR_MORE_DATA;
    std::memcpy(data, bytes, size);
    return ERROR_SUCCESS;
}

} // namespace

LSTATUS WINAPI RegGetValueW(HKEY hkey, LPCWSTR subKey, LPCWSTR value, DWORD flags, LPDWORD type, void *data,
                            LPDWORD dataSize)
{
    if (hkey != HKEY_LOCAL_MACHINE)
        return ERROR_INVALID_HANDLE;
    winshim::Json fault;
    if (winshim::takeFault("RegGetValueW", fault))
        return LSTATUS(winshim::intOf(winshim::member(fault, "result"), ERROR_FILE_NOT_FOUND));
    const std::string keyName = "hklm\\" + lowerUtf8(subKey ? WString(subKey) : WString());
    const winshim::Json registry = winshim::machineSetting("registry");
    const winshim::Json *key = findIgnoringCase(registry, keyName);
    if (!key)
        return ERROR_FILE_NOT_FOUND;
    const winshim::Json *entry = findIgnoringCase(*key, lowerUtf8(value ? WString(value) : WString()));
    if (!entry)
        return ERROR_FILE_NOT_FOUND;
    if (entry->is_string()) {
        if (!(flags & RRF_RT_REG_SZ))
            return ERROR_UNSUPPORTED_TYPE;
        if (type)
            *type = REG_SZ;
        const WString text = utf16(entry->get<std::string>());
        return store(text.c_str(), DWORD((text.size() + 1) * sizeof(char16_t)), data, dataSize);
    }
    if (entry->is_number()) {
        if (!(flags & RRF_RT_REG_DWORD))
            return ERROR_UNSUPPORTED_TYPE;
        if (type)
            *type = REG_DWORD;
        const DWORD number = DWORD(winshim::intOf(*entry));
        return store(&number, sizeof number, data, dataSize);
    }
    return ERROR_UNSUPPORTED_TYPE;
}
