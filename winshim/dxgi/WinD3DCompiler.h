#pragma once
// The shader compiler of d3dcompiler_47.dll, which the product finds at run time. The stand-in compiles
// nothing: its code blob carries the source name, and a dispatch of it runs the CPU routine of that name.
#include "winshim/dxgi/ComBase.h"

class ID3DBlob : public IUnknown {
public:
    virtual LPVOID GetBufferPointer() = 0;
    virtual SIZE_T GetBufferSize() = 0;

protected:
    ~ID3DBlob() = default;
};

struct D3D_SHADER_MACRO {
    LPCSTR Name;
    LPCSTR Definition;
};

// Only ever passed as null by the product.
class ID3DInclude;

extern const IID IID_ID3DBlob;

using pD3DCompile = HRESULT(WINAPI *)(LPCVOID source, SIZE_T sourceSize, LPCSTR sourceName,
                                      const D3D_SHADER_MACRO *defines, ID3DInclude *include, LPCSTR entryPoint,
                                      LPCSTR target, UINT flags1, UINT flags2, ID3DBlob **code,
                                      ID3DBlob **errorMessages);

HRESULT WINAPI D3DCompile(LPCVOID source, SIZE_T sourceSize, LPCSTR sourceName, const D3D_SHADER_MACRO *defines,
                          ID3DInclude *include, LPCSTR entryPoint, LPCSTR target, UINT flags1, UINT flags2,
                          ID3DBlob **code, ID3DBlob **errorMessages);
