// The stand-in's interface ids. Product code names them only through these constants.
#include "winshim/dxgi/WinD3D11.h"
#include "winshim/dxgi/WinD3DCompiler.h"

namespace {

// Ids differ only in their first field: stand(10) begins 0x5e1d000a. Each interface needs a number
// of its own, or QueryInterface would hand out a pointer of the wrong type.
constexpr IID stand(uint32_t n)
{
    return {0x5e1d0000u + n, 0x7a1c, 0x4c2e, {0x9d, 0x31, 0x0b, 0x6e, 0x52, 0xa4, 0x17, 0xc8}};
}

} // namespace

// A const at namespace scope is private to its source file unless declared extern earlier, so the
// headers included above must declare these ids for other files to link to them.
const IID IID_IUnknown = stand(0);
const IID IID_IDXGIObject = stand(1);
const IID IID_IDXGIFactory = stand(2);
const IID IID_IDXGIFactory1 = stand(3);
const IID IID_IDXGIAdapter = stand(4);
const IID IID_IDXGIAdapter1 = stand(5);
const IID IID_IDXGIOutput = stand(6);
const IID IID_IDXGIOutput1 = stand(7);
const IID IID_IDXGIOutputDuplication = stand(8);
const IID IID_IDXGIResource = stand(9);
const IID IID_IDXGIDevice = stand(10);
const IID IID_IDXGIKeyedMutex = stand(11);
const IID IID_ID3D11Device = stand(20);
const IID IID_ID3D11DeviceContext = stand(21);
const IID IID_ID3D11Resource = stand(22);
const IID IID_ID3D11Texture2D = stand(23);
const IID IID_ID3D11Buffer = stand(24);
const IID IID_ID3D11ShaderResourceView = stand(25);
const IID IID_ID3D11UnorderedAccessView = stand(26);
const IID IID_ID3D11Query = stand(27);
const IID IID_ID3D11ComputeShader = stand(28);
const IID IID_ID3DBlob = stand(29);
const IID IID_ID3D11Device1 = stand(30);
