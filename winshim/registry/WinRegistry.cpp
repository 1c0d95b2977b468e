/*
 * Implements the registry calls on top of the key table and the JSON store. A call consults the
 * fault plan, turns its handle into a path and rights, checks the rights it needs, and then either
 * reads a fresh copy of the registry or edits the machine file through change(). A handle stores
 * no values, so each call sees what other processes have written since the key was opened.
 * Statuses are returned directly.
 */
#include "winshim/registry/WinRegistry.h"

#include "winshim/machine/Machine.h"
#include "winshim/registry/RegistryKeys.h"
#include "winshim/registry/RegistryStore.h"

using namespace winshim::registry;
using winshim::Json;

namespace {

// The status the fault plan forces on api, or fallback when its entry names none.
bool faulted(const char *api, DWORD fallback, LSTATUS &status)
{
    Json fault;
    if (!winshim::takeFault(api, fault))
        return false;
    status = LSTATUS(winshim::intOf(winshim::member(fault, "result"), fallback));
    return true;
}

// The values of the listed key at path, or null when it is not listed.
const Json *valuesOf(const Json &registry, const std::string &path)
{
    // The result is used as a pointer into registry, so callers keep their copy in a local
    // variable for as long as they use it. A key that exists only through a deeper one is not
    // listed and gives null.
    std::string listed;
    return listedName(registry, path, listed) ? &winshim::member(registry, listed) : nullptr;
}

// The common part of opening and creating; they differ only in what happens to a missing key. The
// new handle gets the rights asked for here, not those of the handle it was opened from.
LSTATUS openKey(HKEY hkey, LPCWSTR subKey, REGSAM desired, PHKEY result, bool create, LPDWORD disposition)
{
    OpenKey base;
    if (!findKey(hkey, base))
        return ERROR_INVALID_HANDLE;
    const std::string path = joinPath(base.path, utf8(subKey));
    bool created = false;
    // An empty subkey reopens the same key and skips the search, so a root opens even when nothing
    // is listed below it.
    if (path != base.path && !keyExists(current(), path)) {
        if (!create)
            return ERROR_FILE_NOT_FOUND;
        const LSTATUS status = change([&](Json &registry) {
            // Looked up again under the file's lock, since another process may have created the
            // key after the first look. In that case its values stay and the disposition says it
            // was opened, not created.
            created = !keyExists(registry, path);
            // Only the full path is added; its parents exist from then on because keyExists finds
            // them through it.
            if (created)
                registry[path] = Json::object();
            return LSTATUS(ERROR_SUCCESS);
        });
        if (status != LSTATUS(ERROR_SUCCESS))
            return status;
    }
    if (disposition)
        *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
    *result = addKey(OpenKey{path, desired});
    return ERROR_SUCCESS;
}

// The key of a handle that may change values.
LSTATUS writableKey(HKEY hkey, OpenKey &key)
{
    if (!findKey(hkey, key))
        return ERROR_INVALID_HANDLE;
    return (key.access & KEY_SET_VALUE) ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
}

} // namespace

LSTATUS WINAPI RegOpenKeyExW(HKEY hkey, LPCWSTR subKey, DWORD, REGSAM desired, PHKEY result)
{
    // Checked before the fault plan is asked, because the handle is cleared first: each later
    // failure leaves the caller with null.
    if (!result)
        return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    LSTATUS forced = ERROR_SUCCESS;
    if (faulted("RegOpenKeyExW", ERROR_ACCESS_DENIED, forced))
        return forced;
    return openKey(hkey, subKey, desired, result, false, nullptr);
}

// The unnamed arguments have no effect. An existing key is opened with its values unchanged, and
// disposition may be null.
LSTATUS WINAPI RegCreateKeyExW(HKEY hkey, LPCWSTR subKey, DWORD, LPWSTR, DWORD, REGSAM desired,
                               const LPSECURITY_ATTRIBUTES, PHKEY result, LPDWORD disposition)
{
    if (!result)
        return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    LSTATUS forced = ERROR_SUCCESS;
    if (faulted("RegCreateKeyExW", ERROR_ACCESS_DENIED, forced))
        return forced;
    return openKey(hkey, subKey, desired, result, true, disposition);
}

LSTATUS WINAPI RegGetValueW(HKEY hkey, LPCWSTR subKey, LPCWSTR value, DWORD flags, LPDWORD type, void *data,
                            LPDWORD dataSize)
{
    LSTATUS forced = ERROR_SUCCESS;
    if (faulted("RegGetValueW", ERROR_FILE_NOT_FOUND, forced))
        return forced;
    OpenKey key;
    if (!findKey(hkey, key))
        return ERROR_INVALID_HANDLE;
    const std::string sub = utf8(subKey);
    // The handle's query right is asked for only when the value lies in its own key; with a subkey
    // it is not consulted.
    if (sub.empty() && !(key.access & KEY_QUERY_VALUE))
        return ERROR_ACCESS_DENIED;
    const Json registry = current();
    const Json *values = valuesOf(registry, joinPath(key.path, sub));
    std::string name;
    // A null value name looks for the entry with an empty name. A missing key and a missing value
    // get the same answer.
    if (!values || !listedName(*values, utf8(value), name))
        return ERROR_FILE_NOT_FOUND;
    return readValue(winshim::member(*values, name), flags, type, data, dataSize);
}

LSTATUS WINAPI RegQueryValueExW(HKEY hkey, LPCWSTR value, LPDWORD, LPDWORD type, BYTE *data, LPDWORD dataSize)
{
    LSTATUS forced = ERROR_SUCCESS;
    if (faulted("RegQueryValueExW", ERROR_FILE_NOT_FOUND, forced))
        return forced;
    OpenKey key;
    if (!findKey(hkey, key))
        return ERROR_INVALID_HANDLE;
    // This call has no subkey, so the right is needed every time.
    if (!(key.access & KEY_QUERY_VALUE))
        return ERROR_ACCESS_DENIED;
    const Json registry = current();
    const Json *values = valuesOf(registry, key.path);
    std::string name;
    if (!values || !listedName(*values, utf8(value), name))
        return ERROR_FILE_NOT_FOUND;
    // RRF_RT_ANY puts no limit on the type, so the caller learns it from type instead of choosing
    // it.
    return readValue(winshim::member(*values, name), RRF_RT_ANY, type, data, dataSize);
}

LSTATUS WINAPI RegSetValueExW(HKEY hkey, LPCWSTR value, DWORD, DWORD type, const BYTE *data, DWORD size)
{
    LSTATUS forced = ERROR_SUCCESS;
    if (faulted("RegSetValueExW", ERROR_ACCESS_DENIED, forced))
        return forced;
    OpenKey key;
    const LSTATUS access = writableKey(hkey, key);
    if (access != LSTATUS(ERROR_SUCCESS))
        return access;
    Json stored;
    // Converted before the file is touched, so data that does not fit its type changes nothing.
    if (!valueOf(type, data, size, stored))
        return ERROR_INVALID_PARAMETER;
    const std::string name = utf8(value);
    return change([&](Json &registry) {
        // The opener's spelling is only the default. If the file lists "HKCU\Software" and the key
        // was opened as "HKCU\software", the value goes to the listed key and no second one
        // appears.
        std::string listedKey = key.path;
        listedName(registry, key.path, listedKey);
        // Adds the key if it is not listed, as when it existed only through a deeper one.
        Json &values = registry[listedKey];
        if (!values.is_object())
            values = Json::object();
        // The same for the value: writing "NAME" over a listed "Name" replaces it under the old
        // spelling.
        std::string listedValue = name;
        listedName(values, name, listedValue);
        values[listedValue] = stored;
        return LSTATUS(ERROR_SUCCESS);
    });
}

LSTATUS WINAPI RegDeleteValueW(HKEY hkey, LPCWSTR value)
{
    LSTATUS forced = ERROR_SUCCESS;
    if (faulted("RegDeleteValueW", ERROR_ACCESS_DENIED, forced))
        return forced;
    OpenKey key;
    const LSTATUS access = writableKey(hkey, key);
    if (access != LSTATUS(ERROR_SUCCESS))
        return access;
    const std::string name = utf8(value);
    std::string listed;
    const Json registry = current();
    const Json *values = valuesOf(registry, key.path);
    // A first look without the lock, so a missing value is answered without opening the file for
    // writing.
    if (!values || !listedName(*values, name, listed))
        return ERROR_FILE_NOT_FOUND;
    return change([&](Json &registry) {
        std::string listedKey;
        // Checked again under the lock, as another process may have deleted the value meanwhile.
        // The key must be tested first: indexing with a name that is not listed would add it.
        if (!listedName(registry, key.path, listedKey) || !listedName(registry[listedKey], name, listed))
            return LSTATUS(ERROR_FILE_NOT_FOUND);
        registry[listedKey].erase(listed);
        return LSTATUS(ERROR_SUCCESS);
    });
}

// Closing the same handle twice gives ERROR_INVALID_HANDLE the second time, because the first call
// took it out of the table. A status forced by the fault plan replaces either answer.
LSTATUS WINAPI RegCloseKey(HKEY hkey)
{
    LSTATUS forced = ERROR_SUCCESS;
    const bool fault = faulted("RegCloseKey", ERROR_INVALID_HANDLE, forced);
    // The handle is gone whatever the answer, as on Windows.
    const bool closed = closeKey(hkey);
    if (fault)
        return forced;
    return closed ? LSTATUS(ERROR_SUCCESS) : LSTATUS(ERROR_INVALID_HANDLE);
}
