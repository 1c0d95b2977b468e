// d3dcompiler_47.dll: D3DCompile checks what it can of the request and hands out a code blob naming
// the source; the fault plan under "D3DCompile" forces a failure, with {"message": text} an error blob.
#include "winshim/dxgi/SimCompiler.h"

#include "winshim/dxgi/SimBlob.h"
#include "winshim/machine/Machine.h"

#include <cstring>

namespace winshim {

namespace {

// Marks a blob as this compiler's output. shaderCode writes it and shaderNameOf checks it, so both
// must keep using the same text.
const std::string codeTag = "winshim compute shader:";

} // namespace

std::string shaderCode(const std::string &sourceName)
{
    return codeTag + sourceName;
}

// Undoes shaderCode: the text after the tag is the source name, which may be empty. name is
// written only when the result is true, and bytecode must point to length readable bytes.
bool shaderNameOf(const void *bytecode, size_t length, std::string &name)
{
    const std::string code(static_cast<const char *>(bytecode), length);
    // A blob shorter than the tag compares as unequal, so it is turned down here and substr below
    // starts inside the string.
    if (code.compare(0, codeTag.size(), codeTag) != 0)
        return false;
    name = code.substr(codeTag.size());
    return true;
}

} // namespace winshim

namespace {

// Returns result unchanged so that callers can fail in one statement. An empty message makes no
// blob, and the caller's pointer keeps the null D3DCompile gave it. The added zero byte lets the
// blob's text be read as a C string.
HRESULT compileError(ID3DBlob **errorMessages, HRESULT result, const std::string &message)
{
    if (errorMessages && !message.empty())
        *errorMessages = new winshim::SimBlob(message + '\0');
    return result;
}

} // namespace

HRESULT WINAPI D3DCompile(LPCVOID source, SIZE_T sourceSize, LPCSTR sourceName, const D3D_SHADER_MACRO *,
                          ID3DInclude *, LPCSTR entryPoint, LPCSTR target, UINT, UINT, ID3DBlob **code,
                          ID3DBlob **errorMessages)
{
    if (code)
        *code = nullptr;
    if (errorMessages)
        *errorMessages = nullptr;
    if (!source || sourceSize == 0 || !entryPoint || !target || !code)
        return E_INVALIDARG;
    winshim::Json fault;
    if (winshim::takeFault("D3DCompile", fault))
        return compileError(errorMessages, HRESULT(winshim::intOf(winshim::member(fault, "result"), E_FAIL)),
                            winshim::textOf(winshim::member(fault, "message")));
    const std::string text(static_cast<const char *>(source), sourceSize);
    if (std::strcmp(target, "cs_5_0") != 0)
        return compileError(errorMessages, E_FAIL, std::string("error X3523: invalid target '") + target + "'");
    // This is a text search, not a parse: the name must stand directly before its parenthesis, so
    // entry point "main" is found in "void main(uint3 id)".
    if (text.find(std::string(entryPoint) + "(") == std::string::npos)
        return compileError(errorMessages, E_FAIL,
                            std::string("error X3501: '") + entryPoint + "': entrypoint not found");
    *code = new winshim::SimBlob(winshim::shaderCode(sourceName ? sourceName : ""));
    return S_OK;
}
