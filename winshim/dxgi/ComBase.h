#pragma once
// The COM base: interfaces are abstract classes with reference counts and QueryInterface, each named
// by an interface id; results are HRESULTs.
#include "winshim/base/WinBase.h"

using IID = GUID;
using REFIID = const IID &;

constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002u);

class IUnknown {
public:
    virtual HRESULT QueryInterface(REFIID riid, void **object) = 0;
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;

protected:
    ~IUnknown() = default;
};

extern const IID IID_IUnknown;

union LARGE_INTEGER {
    struct {
        DWORD LowPart;
        LONG HighPart;
    } u;
    LONGLONG QuadPart;
};
