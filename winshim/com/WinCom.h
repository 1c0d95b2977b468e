#pragma once
// COM's task memory and class-id text: "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", upper-case hexadecimal.
#include "winshim/base/WinBase.h"

using CLSID = GUID;
using LPCLSID = CLSID *;
using REFCLSID = const CLSID &;
using LPOLESTR = WCHAR *;
using LPCOLESTR = const WCHAR *;

constexpr HRESULT NOERROR = 0;
constexpr HRESULT CO_E_CLASSSTRING = static_cast<HRESULT>(0x800401F3u);

LPVOID WINAPI CoTaskMemAlloc(SIZE_T size);
// Null is accepted.
void WINAPI CoTaskMemFree(LPVOID memory);
// The braced text of clsid in task memory, freed with CoTaskMemFree.
HRESULT WINAPI StringFromCLSID(REFCLSID clsid, LPOLESTR *text);
// Reads the braced form (either case); CO_E_CLASSSTRING for anything else.
HRESULT WINAPI CLSIDFromString(LPCOLESTR text, LPCLSID clsid);
