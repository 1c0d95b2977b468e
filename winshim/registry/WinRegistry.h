#pragma once
// The registry of the simulated machine, member "registry" of the machine file: an object from key
// path to an object of values. A key path begins with its root, "HKCU\\" for HKEY_CURRENT_USER or
// "HKLM\\" for HKEY_LOCAL_MACHINE; key paths and value names match ignoring the case of A to Z. A key
// exists when it is listed or when a listed key lies below it. A text value is REG_SZ, a number
// REG_DWORD, an array of byte numbers REG_BINARY.
// Writes go into the machine file under its lock, so that every process on the machine sees one
// registry; the first write copies the built-in registry in when the file has none. Without
// WINSHIM_MACHINE the registry can be read but not written (ERROR_ACCESS_DENIED).
// Every call takes its fault-plan entry under its own name: "result" is the status it answers; when
// the entry names none, RegGetValueW answers ERROR_FILE_NOT_FOUND, RegCloseKey ERROR_INVALID_HANDLE
// and the others ERROR_ACCESS_DENIED.
#include "winshim/base/WinBase.h"

struct HKEY__;
using HKEY = HKEY__ *;
using PHKEY = HKEY *;
using REGSAM = DWORD;
using LPDWORD = DWORD *;
struct SECURITY_ATTRIBUTES;
using LPSECURITY_ATTRIBUTES = SECURITY_ATTRIBUTES *;

#define HKEY_CURRENT_USER (reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x80000001u)))
#define HKEY_LOCAL_MACHINE (reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x80000002u)))

constexpr DWORD ERROR_MORE_DATA = 234;
constexpr DWORD ERROR_UNSUPPORTED_TYPE = 1630;

constexpr DWORD REG_NONE = 0;
constexpr DWORD REG_SZ = 1;
constexpr DWORD REG_BINARY = 3;
constexpr DWORD REG_DWORD = 4;

constexpr DWORD RRF_RT_REG_SZ = 0x00000002;
constexpr DWORD RRF_RT_REG_BINARY = 0x00000008;
constexpr DWORD RRF_RT_REG_DWORD = 0x00000010;
constexpr DWORD RRF_RT_ANY = 0x0000FFFF;

constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
constexpr REGSAM KEY_SET_VALUE = 0x0002;
constexpr REGSAM KEY_READ = 0x20019;
constexpr REGSAM KEY_WRITE = 0x20006;

constexpr DWORD REG_OPTION_NON_VOLATILE = 0;
constexpr DWORD REG_CREATED_NEW_KEY = 1;
constexpr DWORD REG_OPENED_EXISTING_KEY = 2;

// Opens an existing key below hkey with the access asked for; ERROR_FILE_NOT_FOUND when it does not
// exist. The handle is closed with RegCloseKey.
LSTATUS WINAPI RegOpenKeyExW(HKEY hkey, LPCWSTR subKey, DWORD options, REGSAM desired, PHKEY result);
// Opens a key below hkey, creating it when it is missing; disposition (may be null) tells which.
LSTATUS WINAPI RegCreateKeyExW(HKEY hkey, LPCWSTR subKey, DWORD reserved, LPWSTR keyClass, DWORD options,
                               REGSAM desired, const LPSECURITY_ATTRIBUTES security, PHKEY result,
                               LPDWORD disposition);
// Reads one value of hkey, or of its key subKey when that is given. data may be null to learn the
// size; sizes are in bytes and include the terminating null of a string. ERROR_FILE_NOT_FOUND for a
// missing key or value, ERROR_UNSUPPORTED_TYPE when the value's type is not among flags,
// ERROR_MORE_DATA (with the size needed) when the buffer is too small.
LSTATUS WINAPI RegGetValueW(HKEY hkey, LPCWSTR subKey, LPCWSTR value, DWORD flags, LPDWORD type, void *data,
                            LPDWORD dataSize);
// Reads one value of an open key, whatever its type (the RegGetValueW rules for sizes and errors).
// The key must have been opened with KEY_QUERY_VALUE.
LSTATUS WINAPI RegQueryValueExW(HKEY hkey, LPCWSTR value, LPDWORD reserved, LPDWORD type, BYTE *data,
                                LPDWORD dataSize);
// Writes one value of REG_SZ (UTF-16 up to its null), REG_DWORD or REG_BINARY; the key must have been
// opened with KEY_SET_VALUE. Other types answer ERROR_INVALID_PARAMETER: the machine file has no
// form for them.
LSTATUS WINAPI RegSetValueExW(HKEY hkey, LPCWSTR value, DWORD reserved, DWORD type, const BYTE *data, DWORD size);
// Removes one value; ERROR_FILE_NOT_FOUND when it is missing. Needs KEY_SET_VALUE.
LSTATUS WINAPI RegDeleteValueW(HKEY hkey, LPCWSTR value);
// Closes a handle of RegOpenKeyExW or RegCreateKeyExW; the predefined roots need no closing.
LSTATUS WINAPI RegCloseKey(HKEY hkey);

// Change notification.
constexpr REGSAM KEY_NOTIFY = 0x0010;
constexpr DWORD REG_NOTIFY_CHANGE_NAME = 0x00000001;
constexpr DWORD REG_NOTIFY_CHANGE_ATTRIBUTES = 0x00000002;
constexpr DWORD REG_NOTIFY_CHANGE_LAST_SET = 0x00000004;
constexpr DWORD REG_NOTIFY_CHANGE_SECURITY = 0x00000008;
constexpr DWORD REG_NOTIFY_THREAD_AGNOSTIC = 0x10000000;

// Sets event once, the next time the key's values (and with watchSubtree those of the keys below it)
// differ from what they are now: whether this process, another one or a test changed the machine
// file. One call arms one notification; it must be armed again after it fired. Only the asynchronous
// form is offered (asynchronous TRUE with an event). The key needs KEY_NOTIFY; closing it drops its
// notifications without setting their events. Besides its own fault-plan entry, the entry
// "REG_NOTIFY_THREAD_AGNOSTIC" refuses calls that carry that flag (ERROR_INVALID_PARAMETER unless it
// names a result), as Windows before 8 does.
LSTATUS WINAPI RegNotifyChangeKeyValue(HKEY hkey, BOOL watchSubtree, DWORD notifyFilter, HANDLE event,
                                       BOOL asynchronous);
