/*
 * Keeps the registry as one flat JSON object that maps a full key path to an object of values, and
 * converts those values to and from registry bytes. Reads work on the copy that current() returns,
 * while writes go through change(), which edits the machine file under its lock. Names are
 * compared without regard to ASCII case but keep the spelling under which they are stored.
 */
#include "winshim/registry/RegistryStore.h"

#include "winshim/base/Utf.h"
#include "winshim/machine/Machine.h"

#include <cstring>
#include <vector>

namespace winshim::registry {

namespace {

// Bytes outside A to Z stay as they are, which leaves multi-byte UTF-8 characters whole.
std::string lowerAscii(std::string text)
{
    for (char &c : text)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return text;
}

// The shared end of all reads. With neither pointer given it merely confirms that the value
// exists; with no data it reports the size; with too little room it reports the size and fails,
// copying nothing.
LSTATUS copyOut(const void *bytes, DWORD size, void *data, LPDWORD dataSize)
{
    if (!dataSize)
        return data ? ERROR_INVALID_PARAMETER : ERROR_SUCCESS;
    // Read before it is overwritten: the variable brings the room in and takes the size out.
    const DWORD room = *dataSize;
    *dataSize = size;
    if (!data)
        return ERROR_SUCCESS;
    if (room < size)
        return ERROR_MORE_DATA;
    std::memcpy(data, bytes, size);
    return ERROR_SUCCESS;
}

// An empty array counts as binary data of no bytes; one element that is not an integer from 0 to
// 255 disqualifies the whole array.
bool isBinary(const Json &value)
{
    if (!value.is_array())
        return false;
    for (const Json &byte : value)
        if (!byte.is_number_integer() || intOf(byte) < 0 || intOf(byte) > 255)
            return false;
    return true;
}

LSTATUS readText(const Json &value, DWORD flags, LPDWORD type, void *data, LPDWORD dataSize)
{
    // The flags are the set of types the caller accepts; a refused read leaves type and size
    // untouched.
    if (!(flags & RRF_RT_REG_SZ))
        return ERROR_UNSUPPORTED_TYPE;
    if (type)
        *type = REG_SZ;
    // The terminating null counts: "ab" takes (2 + 1) * 2 = 6 bytes.
    const WString text = toUtf16(value.get<std::string>());
    return copyOut(text.c_str(), DWORD((text.size() + 1) * sizeof(char16_t)), data, dataSize);
}

LSTATUS readNumber(const Json &value, DWORD flags, LPDWORD type, void *data, LPDWORD dataSize)
{
    if (!(flags & RRF_RT_REG_DWORD))
        return ERROR_UNSUPPORTED_TYPE;
    if (type)
        *type = REG_DWORD;
    const DWORD number = DWORD(intOf(value));
    return copyOut(&number, sizeof number, data, dataSize);
}

LSTATUS readBytes(const Json &value, DWORD flags, LPDWORD type, void *data, LPDWORD dataSize)
{
    if (!(flags & RRF_RT_REG_BINARY))
        return ERROR_UNSUPPORTED_TYPE;
    if (type)
        *type = REG_BINARY;
    std::vector<BYTE> bytes;
    for (const Json &byte : value)
        bytes.push_back(BYTE(intOf(byte)));
    return copyOut(bytes.data(), DWORD(bytes.size()), data, dataSize);
}

} // namespace

std::string utf8(LPCWSTR text)
{
    return text ? toUtf8(WString(text)) : std::string();
}

std::string joinPath(const std::string &base, const std::string &sub)
{
    // "HKCU" and "\Software\App\" give "HKCU\Software\App"; a sub of backslashes alone gives
    // "HKCU".
    size_t begin = sub.find_first_not_of('\\');
    if (begin == std::string::npos)
        return base;
    const size_t end = sub.find_last_not_of('\\');
    return base + "\\" + sub.substr(begin, end - begin + 1);
}

Json current()
{
    return machineSetting("registry");
}

LSTATUS change(const std::function<LSTATUS(Json &registry)> &edit)
{
    // Read before the lock: the built-in registry is constant, and a read under our own exclusive
    // lock would wait for ever.
    const Json before = current();
    LSTATUS status = ERROR_ACCESS_DENIED;
    const bool written = updateMachine([&](Json &machine) {
        Json &registry = machine["registry"];
        // A machine file without a registry of its own starts from what was visible before, so the
        // first write does not lose those keys.
        if (!registry.is_object())
            registry = before.is_object() ? before : Json::object();
        status = edit(registry);
    });
    // If the file was not updated, whatever edit answered does not count.
    return written ? status : LSTATUS(ERROR_ACCESS_DENIED);
}

bool keyExists(const Json &registry, const std::string &path)
{
    if (!registry.is_object())
        return false;
    const std::string wanted = lowerAscii(path);
    for (auto key = registry.begin(); key != registry.end(); ++key) {
        const std::string name = lowerAscii(key.key());
        // A key also exists when only a deeper one is listed: "HKCU\A\B" implies "HKCU\A". The
        // added backslash keeps "HKCU\AB" from doing so.
        if (name == wanted || name.compare(0, wanted.size() + 1, wanted + "\\") == 0)
            return true;
    }
    return false;
}

// Leaves listed unchanged when nothing matches; RegSetValueExW relies on that to keep its own
// spelling for a new name.
bool listedName(const Json &object, const std::string &name, std::string &listed)
{
    if (!object.is_object())
        return false;
    const std::string wanted = lowerAscii(name);
    for (auto member = object.begin(); member != object.end(); ++member) {
        if (lowerAscii(member.key()) == wanted) {
            listed = member.key();
            return true;
        }
    }
    return false;
}

// The JSON type decides the registry type: a string is REG_SZ, a number REG_DWORD, an array of
// bytes REG_BINARY. Nothing else can be read.
LSTATUS readValue(const Json &value, DWORD flags, LPDWORD type, void *data, LPDWORD dataSize)
{
    if (value.is_string())
        return readText(value, flags, type, data, dataSize);
    if (value.is_number())
        return readNumber(value, flags, type, data, dataSize);
    if (isBinary(value))
        return readBytes(value, flags, type, data, dataSize);
    return ERROR_UNSUPPORTED_TYPE;
}

bool valueOf(DWORD type, const BYTE *data, DWORD size, Json &value)
{
    if (size > 0 && !data)
        return false;
    if (type == REG_SZ) {
        // An odd last byte is dropped: 5 bytes make 2 characters.
        WString text(size / sizeof(char16_t), u'\0');
        if (!text.empty())
            std::memcpy(&text[0], data, text.size() * sizeof(char16_t));
        // Going through c_str ends the text at its first null, so a terminator the caller counted
        // in is not stored.
        value = toUtf8(WString(text.c_str()));
        return true;
    }
    if (type == REG_DWORD) {
        DWORD number = 0;
        if (size != sizeof number)
            return false;
        std::memcpy(&number, data, sizeof number);
        value = number;
        return true;
    }
    if (type != REG_BINARY)
        return false;
    value = Json::array();
    // Stored as plain integers, the form isBinary recognises on the way back.
    for (DWORD i = 0; i < size; ++i)
        value.push_back(int(data[i]));
    return true;
}

} // namespace winshim::registry
