// The stand-in's Direct3D 11 compute side: buffers and views, the reduction dispatch run on the CPU,
// event queries and maps held back by the machine's completion delay, the compiler and the fault plan.
#include "winshim/support/ScopedMachine.h"

#include "winapi.h"
#include "winshim/machine/Machine.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using winshim::Json;

namespace {

// Holds one reference and releases it.
template <typename T>
class Ref {
public:
    Ref() = default;
    ~Ref() { reset(); }
    // A copy would hold the same pointer without a reference of its own, and both destructors
    // would release it.
    Ref(const Ref &) = delete;
    Ref &operator=(const Ref &) = delete;
    // Releases what is held before handing out the address, so one Ref can take the result of
    // several calls in a row without leaking. A call that fails without writing to the address
    // leaves it null.
    T **out()
    {
        reset();
        return &p_;
    }
    T *get() const { return p_; }
    T *operator->() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }
    void reset()
    {
        if (p_)
            p_->Release();
        // Nulled after the release, so the destructor or a second reset does not release the
        // object again.
        p_ = nullptr;
    }

private:
    T *p_ = nullptr;
};

// The order of the members matters: made is initialised last, and its initialiser fills the two
// Refs above it. Placed first, its results would be overwritten when the Refs were then
// initialised to null. A test checks made before it uses the device.
struct Gpu {
    Ref<ID3D11Device> device;
    Ref<ID3D11DeviceContext> context;
    HRESULT made = D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, nullptr, 0, D3D11_SDK_VERSION,
                                     device.out(), nullptr, context.out());
};

// Compiles text for the entry point main and the target cs_5_0. Both blobs are emptied through
// out() before the call, so a blob held afterwards comes from this call and not from an earlier
// one.
HRESULT compile(const char *text, const char *name, Ref<ID3DBlob> &code, Ref<ID3DBlob> &errors)
{
    return D3DCompile(text, std::strlen(text), name, nullptr, nullptr, "main", "cs_5_0", 0, 0, code.out(),
                      errors.out());
}

// The body is empty, so the pixels the dispatch tests expect cannot come from this text. It
// supplies what compile() asks for, a function called main.
const char *const shaderText = "[numthreads(8, 8, 1)] void main(uint3 id : SV_DispatchThreadID) {}";

// Any misc flag brings an element size of 4 bytes with it, as a structured buffer needs; without
// flags the element size is 0. So 24 bytes with the structured flag make 6 elements of one
// uint32_t.
HRESULT makeBuffer(ID3D11Device *device, UINT bytes, D3D11_USAGE usage, UINT bind, UINT cpu, UINT misc,
                   Ref<ID3D11Buffer> &buffer)
{
    const D3D11_BUFFER_DESC desc{bytes, usage, bind, cpu, misc, misc ? 4u : 0u};
    return device->CreateBuffer(&desc, nullptr, buffer.out());
}

// Everything one reduction dispatch needs, made on a device: a w x h source in format with the
// given pixels, an output of dw x dh elements and a staging copy of it.
struct Reduction {
    Ref<ID3D11Texture2D> source;
    Ref<ID3D11ShaderResourceView> sourceView;
    Ref<ID3D11Buffer> output;
    Ref<ID3D11UnorderedAccessView> outputView;
    Ref<ID3D11Buffer> staging;
    Ref<ID3D11Buffer> constants;
    Ref<ID3D11ComputeShader> shader;
    Ref<ID3D11Query> done;

    // The checks are EXPECT and not ASSERT because ASSERT returns from the function on failure,
    // which googletest does not allow in a constructor. A failed step is therefore reported and
    // the next ones still run.
    Reduction(const Gpu &gpu, int w, int h, DXGI_FORMAT format, const std::vector<uint8_t> &pixels, int dw, int dh)
    {
        const D3D11_TEXTURE2D_DESC desc{UINT(w), UINT(h), 1, 1, format, {1, 0}, D3D11_USAGE_DEFAULT,
                                        D3D11_BIND_SHADER_RESOURCE, 0, 0};
        // Rows are packed with no padding at 4 bytes a pixel, so a row of 2 pixels is 8 bytes;
        // pixels must hold w * h * 4 bytes.
        const D3D11_SUBRESOURCE_DATA initial{pixels.data(), UINT(w * 4), 0};
        EXPECT_EQ(gpu.device->CreateTexture2D(&desc, &initial, source.out()), S_OK);
        EXPECT_EQ(gpu.device->CreateShaderResourceView(source.get(), nullptr, sourceView.out()), S_OK);
        const UINT bytes = UINT(dw * dh * 4);
        EXPECT_EQ(makeBuffer(gpu.device.get(), bytes, D3D11_USAGE_DEFAULT, D3D11_BIND_UNORDERED_ACCESS, 0,
                             D3D11_RESOURCE_MISC_BUFFER_STRUCTURED, output),
                  S_OK);
        D3D11_UNORDERED_ACCESS_VIEW_DESC view{};
        // A view of a structured buffer names no format, since the element size is the buffer's
        // own. The view covers the whole output: 2 x 3 gives 24 bytes and 24 / 4 = 6 elements.
        view.Format = DXGI_FORMAT_UNKNOWN;
        view.ViewDimension = D3D11_UAV_DIMENSION_BUFFER;
        view.Buffer = {0, bytes / 4, 0};
        EXPECT_EQ(gpu.device->CreateUnorderedAccessView(output.get(), &view, outputView.out()), S_OK);
        // The output has default usage and no CPU access, so its values are read through this
        // staging buffer of the same size.
        EXPECT_EQ(makeBuffer(gpu.device.get(), bytes, D3D11_USAGE_STAGING, 0, D3D11_CPU_ACCESS_READ, 0, staging),
                  S_OK);
        // A constant buffer's size must be a multiple of 16. These 64 bytes hold 16 int32_t
        // values, which is the most run() may be given.
        EXPECT_EQ(makeBuffer(gpu.device.get(), 64, D3D11_USAGE_DYNAMIC, D3D11_BIND_CONSTANT_BUFFER,
                             D3D11_CPU_ACCESS_WRITE, 0, constants),
                  S_OK);
        Ref<ID3DBlob> code;
        Ref<ID3DBlob> errors;
        EXPECT_EQ(compile(shaderText, "GpuReducer", code, errors), S_OK);
        EXPECT_EQ(gpu.device->CreateComputeShader(code->GetBufferPointer(), code->GetBufferSize(), nullptr,
                                                  shader.out()),
                  S_OK);
        const D3D11_QUERY_DESC query{D3D11_QUERY_EVENT, 0};
        EXPECT_EQ(gpu.device->CreateQuery(&query, done.out()), S_OK);
    }

    // Runs the shader with the parameter block params and copies the output to staging.
    void run(const Gpu &gpu, const std::vector<int32_t> &params, int dw, int dh)
    {
        D3D11_MAPPED_SUBRESOURCE mapped{};
        // Mapping with discard leaves the old contents undefined, so the whole block is cleared
        // before the parameters go in. The 13 values passed by the tests fill 52 bytes, and the
        // last 12 stay 0.
        ASSERT_EQ(gpu.context->Map(constants.get(), 0, D3D11_MAP_WRITE_DISCARD, 0, &mapped), S_OK);
        std::memset(mapped.pData, 0, 64);
        std::memcpy(mapped.pData, params.data(), params.size() * 4);
        gpu.context->Unmap(constants.get(), 0);
        ID3D11ShaderResourceView *views[] = {sourceView.get()};
        ID3D11UnorderedAccessView *accesses[] = {outputView.get()};
        ID3D11Buffer *buffers[] = {constants.get()};
        gpu.context->CSSetShader(shader.get(), nullptr, 0);
        gpu.context->CSSetShaderResources(0, 1, views);
        gpu.context->CSSetUnorderedAccessViews(0, 1, accesses, nullptr);
        gpu.context->CSSetConstantBuffers(0, 1, buffers);
        // The shader declares groups of 8 x 8 threads, so the counts round up: an output 2 wide
        // needs (2 + 7) / 8 = 1 group, and one 9 wide would need 2.
        gpu.context->Dispatch(UINT(dw + 7) / 8, UINT(dh + 7) / 8, 1);
        // Empty slots replace both views after the dispatch, so the output is no longer bound for
        // writing when it becomes the source of the copy.
        ID3D11UnorderedAccessView *noAccess[] = {nullptr};
        ID3D11ShaderResourceView *noView[] = {nullptr};
        gpu.context->CSSetUnorderedAccessViews(0, 1, noAccess, nullptr);
        gpu.context->CSSetShaderResources(0, 1, noView);
        gpu.context->CopyResource(staging.get(), output.get());
        // The event is ended after the copy, so once it reports done the staging buffer holds the
        // result too. The completion test relies on this order.
        gpu.context->End(done.get());
    }

    // Maps without the do-not-wait flag, so it needs no polling of the event first. The count is
    // in elements and must not exceed the dw * dh the buffers were made for.
    std::vector<uint32_t> result(const Gpu &gpu, int count)
    {
        D3D11_MAPPED_SUBRESOURCE mapped{};
        EXPECT_EQ(gpu.context->Map(staging.get(), 0, D3D11_MAP_READ, 0, &mapped), S_OK);
        std::vector<uint32_t> out(static_cast<size_t>(count));
        // mapped starts zeroed, so if the map fails the pointer is null and the caller gets zeros
        // to compare.
        if (mapped.pData)
            std::memcpy(out.data(), mapped.pData, out.size() * 4);
        gpu.context->Unmap(staging.get(), 0);
        return out;
    }
};

// A 2 x 2 picture: red, green / blue, white, in B8G8R8A8 byte order.
const std::vector<uint8_t> quad = {0, 0, 255, 9, 0, 255, 0, 9, 255, 0, 0, 9, 255, 255, 255, 9};

} // namespace

TEST(ComputeDispatch, TheReductionShaderKeepsDoublesAndLetterboxesAsItsStepsSay)
{
    ScopedMachine machine;
    Gpu gpu;
    ASSERT_EQ(gpu.made, S_OK);

    Reduction same(gpu, 2, 2, DXGI_FORMAT_B8G8R8A8_UNORM, quad, 2, 2);
    // Input and output are the same size, so each pixel comes through as one 0xAARRGGBB word. The
    // source alpha is 9 everywhere, yet the expected alpha is FF: it is set, not copied.
    same.run(gpu, {0, 0, 2, 2, 0, 0, 2, 2, 2, 2, 0, 0, 2}, 2, 2);
    EXPECT_EQ(same.result(gpu, 4), (std::vector<uint32_t>{0xFFFF0000u, 0xFF00FF00u, 0xFF0000FFu, 0xFFFFFFFFu}));

    // The same bytes read as R8G8B8A8 swap red and blue; a letterbox band is 0 bytes.
    Reduction swapped(gpu, 2, 2, DXGI_FORMAT_R8G8B8A8_UNORM, quad, 2, 3);
    // The two picture rows go into an output of three, starting one row down. Elements 0 and 1 are
    // the band, and the picture begins at element 2.
    swapped.run(gpu, {0, 0, 2, 2, 0, 1, 2, 2, 2, 3, 0, 0, 2}, 2, 3);
    EXPECT_EQ(swapped.result(gpu, 6),
              (std::vector<uint32_t>{0, 0, 0xFF0000FFu, 0xFF00FF00u, 0xFFFF0000u, 0xFFFFFFFFu}));

    // Shrinking 2 x 2 to 1 x 1 averages with weights of 128 each way.
    Reduction area(gpu, 2, 2, DXGI_FORMAT_B8G8R8X8_UNORM, quad, 1, 1);
    // In each colour channel two of the four pixels are 255 and two are 0, so the mean is 510 / 4
    // = 127.5, which is cut to 127, or 7F.
    area.run(gpu, {0, 0, 2, 2, 0, 0, 1, 1, 1, 1, 0, 0, 1}, 1, 1);
    EXPECT_EQ(area.result(gpu, 1), (std::vector<uint32_t>{0xFF7F7F7Fu}));

    // Enlarging a 2-pixel row to 4 blends centres against centres, clamped at both ends.
    const std::vector<uint8_t> ramp = {0, 0, 0, 0, 200, 200, 200, 0};
    Reduction wide(gpu, 2, 1, DXGI_FORMAT_B8G8R8A8_UNORM, ramp, 4, 1);
    // The centres of the four output pixels fall at -0.25, 0.25, 0.75 and 1.25 in source pixels.
    // Clamped to 0 and 1 and blended between 0 and 200, they give 0, 50, 150 and 200, or 00, 32,
    // 96 and C8.
    wide.run(gpu, {0, 0, 2, 1, 0, 0, 4, 1, 4, 1, 0, 1, 4}, 4, 1);
    EXPECT_EQ(wide.result(gpu, 4), (std::vector<uint32_t>{0xFF000000u, 0xFF323232u, 0xFF969696u, 0xFFC8C8C8u}));
}

TEST(ComputeDispatch, QueriesAndMapsThatMustNotWaitAreHeldBackByTheCompletionDelay)
{
    ScopedMachine machine(winshim::dumpJson(Json{{"gpu", {{"completionCalls", 2}, {"completionMs", 60}}}}));
    Gpu gpu;
    Reduction r(gpu, 2, 2, DXGI_FORMAT_B8G8R8A8_UNORM, quad, 2, 2);
    BOOL done = FALSE;
    // The query has not been ended yet, so there is nothing to report as done.
    EXPECT_EQ(gpu.context->GetData(r.done.get(), &done, sizeof done, D3D11_ASYNC_GETDATA_DONOTFLUSH), S_FALSE);
    r.run(gpu, {0, 0, 2, 2, 0, 0, 2, 2, 2, 2, 0, 0, 2}, 2, 2);
    D3D11_MAPPED_SUBRESOURCE mapped{};
    EXPECT_EQ(gpu.context->Map(r.staging.get(), 0, D3D11_MAP_READ, D3D11_MAP_FLAG_DO_NOT_WAIT, &mapped),
              DXGI_ERROR_WAS_STILL_DRAWING);
    int falses = 0;
    // The loop also ends when GetData fails, which is why done is checked after it: it started as
    // FALSE and must have been written. At least two refusals are expected, matching
    // completionCalls.
    while (gpu.context->GetData(r.done.get(), &done, sizeof done, D3D11_ASYNC_GETDATA_DONOTFLUSH) == S_FALSE)
        ++falses;
    EXPECT_GE(falses, 2);
    EXPECT_EQ(done, TRUE);
    // The same map that was refused just after the run now succeeds, since the event followed the
    // copy.
    ASSERT_EQ(gpu.context->Map(r.staging.get(), 0, D3D11_MAP_READ, D3D11_MAP_FLAG_DO_NOT_WAIT, &mapped), S_OK);
    EXPECT_EQ(static_cast<uint32_t *>(mapped.pData)[0], 0xFFFF0000u);
    gpu.context->Unmap(r.staging.get(), 0);
}

TEST(ComputeDevice, BuffersAndViewsRefuseWhatTheGpuWouldRefuse)
{
    ScopedMachine machine;
    Gpu gpu;
    Ref<ID3D11Buffer> buffer;
    // 60 is not a multiple of 16, which a constant buffer's size must be.
    EXPECT_EQ(makeBuffer(gpu.device.get(), 60, D3D11_USAGE_DYNAMIC, D3D11_BIND_CONSTANT_BUFFER,
                         D3D11_CPU_ACCESS_WRITE, 0, buffer),
              E_INVALIDARG);
    // A staging buffer cannot be bound to the pipeline, so any bind flag rules it out.
    EXPECT_EQ(makeBuffer(gpu.device.get(), 64, D3D11_USAGE_STAGING, D3D11_BIND_UNORDERED_ACCESS,
                         D3D11_CPU_ACCESS_READ, 0, buffer),
              E_INVALIDARG);
    // This valid buffer serves the next two refusals: discard needs dynamic usage, and an
    // unordered access view needs the matching bind flag.
    ASSERT_EQ(makeBuffer(gpu.device.get(), 64, D3D11_USAGE_STAGING, 0, D3D11_CPU_ACCESS_READ, 0, buffer), S_OK);
    D3D11_MAPPED_SUBRESOURCE mapped{};
    EXPECT_EQ(gpu.context->Map(buffer.get(), 0, D3D11_MAP_WRITE_DISCARD, 0, &mapped), E_INVALIDARG);
    D3D11_UNORDERED_ACCESS_VIEW_DESC view{};
    view.ViewDimension = D3D11_UAV_DIMENSION_BUFFER;
    // Sixteen elements of 4 bytes would fit in the 64 bytes exactly, so the range is not what is
    // wrong.
    view.Buffer = {0, 16, 0};
    Ref<ID3D11UnorderedAccessView> access;
    EXPECT_EQ(gpu.device->CreateUnorderedAccessView(buffer.get(), &view, access.out()), E_INVALIDARG);

    // The texture is valid but has no bind flags, so it can be created and then not viewed as a
    // shader resource.
    const D3D11_TEXTURE2D_DESC plain{4, 4, 1, 1, DXGI_FORMAT_B8G8R8A8_UNORM, {1, 0}, D3D11_USAGE_DEFAULT, 0, 0, 0};
    Ref<ID3D11Texture2D> texture;
    ASSERT_EQ(gpu.device->CreateTexture2D(&plain, nullptr, texture.out()), S_OK);
    Ref<ID3D11ShaderResourceView> resource;
    EXPECT_EQ(gpu.device->CreateShaderResourceView(texture.get(), nullptr, resource.out()), E_INVALIDARG);
    const char junk[] = "not code";
    Ref<ID3D11ComputeShader> shader;
    EXPECT_EQ(gpu.device->CreateComputeShader(junk, sizeof junk, nullptr, shader.out()), E_INVALIDARG);
}

TEST(ComputeDevice, TheFeatureLevelIsTheMachinesOwn)
{
    ScopedMachine machine(winshim::dumpJson(Json{{"d3d11Devices", {{"hardware", {{"featureLevel", D3D_FEATURE_LEVEL_10_1}}}}}}));
    Gpu gpu;
    ASSERT_EQ(gpu.made, S_OK);
    EXPECT_EQ(gpu.device->GetFeatureLevel(), D3D_FEATURE_LEVEL_10_1);
}

TEST(Compiler, CodeIsTaggedByItsSourceNameAndFailuresComeWithOrWithoutAMessage)
{
    ScopedMachine machine;
    Ref<ID3DBlob> code;
    Ref<ID3DBlob> errors;
    ASSERT_EQ(compile(shaderText, "GpuReducer", code, errors), S_OK);
    EXPECT_FALSE(errors);
    // The code is bytes with a length and need not end in a zero, so the string is built with its
    // size. The error blob below is read as a C string.
    EXPECT_NE(std::string(static_cast<const char *>(code->GetBufferPointer()), code->GetBufferSize())
                  .find("GpuReducer"),
              std::string::npos);

    // The text has no function called main, and the message must name the missing entry point.
    EXPECT_EQ(compile("void other() {}", "GpuReducer", code, errors), E_FAIL);
    ASSERT_TRUE(errors);
    EXPECT_NE(std::string(static_cast<const char *>(errors->GetBufferPointer())).find("main"), std::string::npos);

    machine.setFault("D3DCompile", {{"result", E_OUTOFMEMORY}, {"message", "error X1: out of registers"}, {"times", 1}});
    EXPECT_EQ(compile(shaderText, "GpuReducer", code, errors), E_OUTOFMEMORY);
    ASSERT_TRUE(errors);
    EXPECT_STREQ(static_cast<const char *>(errors->GetBufferPointer()), "error X1: out of registers");
    // The call emptied code before it failed, so nothing of the earlier successful compile
    // remains.
    EXPECT_FALSE(code);

    // A fault without a message leaves the error blob null, so code that reports a failed compile
    // must not count on having one.
    machine.setFault("D3DCompile", {{"result", E_FAIL}, {"times", 1}});
    EXPECT_EQ(compile(shaderText, "GpuReducer", code, errors), E_FAIL);
    EXPECT_FALSE(errors);
}

TEST(Compiler, TheExportIsFoundInItsModuleAndCanBeMissing)
{
    ScopedMachine machine;
    HMODULE module = LoadLibraryExW(VY_W("d3dcompiler_47.dll"), nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    ASSERT_NE(module, nullptr);
    // Looking the name up in the module gives the very function this test is linked with, so both
    // ways of calling reach the same code.
    EXPECT_EQ(reinterpret_cast<pD3DCompile>(GetProcAddress(module, "D3DCompile")), &D3DCompile);
    // The fault also applies to a module that is already loaded, as the lookup is made anew.
    machine.setFault("D3DCompile", {{"missing", true}});
    EXPECT_EQ(GetProcAddress(module, "D3DCompile"), nullptr);
    FreeLibrary(module);
}

TEST(ComputeFaults, EachCreationTakesItsFaultFromThePlan)
{
    ScopedMachine machine;
    Gpu gpu;
    for (const char *api : {"CreateBuffer", "CreateComputeShader", "CreateQuery", "GetData"}) {
        // The fault is used up by one call, so no pass leaves one behind for the next.
        machine.setFault(api, {{"result", E_OUTOFMEMORY}, {"times", 1}});
        HRESULT got = S_OK;
        Ref<ID3D11Buffer> buffer;
        Ref<ID3D11Query> query;
        Ref<ID3D11ComputeShader> shader;
        const D3D11_QUERY_DESC desc{D3D11_QUERY_EVENT, 0};
        // This is not compiled code, yet the expected result is the fault's and not E_INVALIDARG,
        // so the fault is taken before the code is examined.
        const std::string code = "x";
        if (std::string(api) == "CreateBuffer")
            got = makeBuffer(gpu.device.get(), 64, D3D11_USAGE_STAGING, 0, D3D11_CPU_ACCESS_READ, 0, buffer);
        else if (std::string(api) == "CreateComputeShader")
            got = gpu.device->CreateComputeShader(code.data(), code.size(), nullptr, shader.out());
        else if (std::string(api) == "CreateQuery")
            got = gpu.device->CreateQuery(&desc, query.out());
        else {
            // The query has to exist before it can be asked, and the fault planned for GetData
            // does not touch its creation.
            ASSERT_EQ(gpu.device->CreateQuery(&desc, query.out()), S_OK);
            got = gpu.context->GetData(query.get(), nullptr, 0, 0);
        }
        EXPECT_EQ(got, E_OUTOFMEMORY) << api;
    }
}
