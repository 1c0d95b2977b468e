#include "server/platform/windows/GpuReducer.h"

#include "common/windows/SystemModule.h"
#include "server/base/Log.h"
#include "server/base/PixelFormat.h"
#include "server/platform/windows/ComHelpers.h"

#include <chrono>
#include <cstring>
#include <future>

namespace Vymora {

namespace {

// The fit carried out per output pixel, in the CPU scaler's integer arithmetic so that both give the
// same bytes. Only Windows compiles and runs this text; elsewhere the platform layer stands in for it.
const char *const ReductionShader = R"(
Texture2D<float4> source : register(t0);
RWStructuredBuffer<uint> output : register(u0);

cbuffer Params : register(b0)
{
    int2 srcOrigin;
    int2 srcSpan;
    int2 contentPos;
    int2 contentSize;
    int2 dstSize;
    int grayscale;
    int bilinear;
    int strideUints;
    int3 padding;
};

uint3 texel(int2 p)
{
    float4 c = source.Load(int3(srcOrigin + p, 0));
    return uint3(round(c.rgb * 255.0));
}

// Source pixels first .. first + count - 1 cover output pixel i of a length a shrunk to n; weights in 256ths.
void areaTaps(int a, int n, int i, out int first, out int count, out uint w[16])
{
    first = (i * a) / n;
    int start = (((i * a) % n) << 16) / n;
    int end = ((((i + 1) * a) % n) << 16) / n + ((((i + 1) * a) / n - first) << 16);
    if (end <= start)
        end = start + 1;
    count = clamp(min(((end - 1) >> 16) + 1, a - first), 1, 16);
    end = min(end, count << 16);
    uint sum = 0;
    [unroll] for (int p = 0; p < 16; ++p) {
        int overlap = p < count ? max(0, min(end, (p + 1) << 16) - max(start, p << 16)) : 0;
        w[p] = (uint)((overlap << 8) / (end - start));
        sum += w[p];
    }
    [unroll] for (int q = 0; q < 16; ++q) {
        if (q < count && sum < 256) {
            w[q] += 1;
            sum += 1;
        }
    }
}

uint3 areaPixel(int cx, int cy)
{
    int fx, nx, fy, ny;
    uint wx[16], wy[16];
    areaTaps(srcSpan.x, contentSize.x, cx, fx, nx, wx);
    areaTaps(srcSpan.y, contentSize.y, cy, fy, ny, wy);
    uint3 sum = uint3(0, 0, 0);
    for (int j = 0; j < ny; ++j)
        for (int i = 0; i < nx; ++i)
            sum += texel(int2(fx + i, fy + j)) * (wx[i] * wy[j]);
    return sum >> 16;
}

// Centres against centres, clamped at both ends: the two neighbours and the weight of the second.
int3 neighbours(int span, int content, int i)
{
    int step = (span << 16) / content;
    int pos = max(0, (step >> 1) - 32768 + i * step);
    int index = pos >> 16;
    int frac = pos & 0xFFFF;
    if (index >= span - 1) {
        index = span - 1;
        frac = 0;
    }
    return int3(index, min(index + 1, span - 1), frac >> 8);
}

uint3 blend(uint3 a, uint3 b, uint w)
{
    return (a * (256 - w) + b * w) >> 8;
}

uint3 bilinearPixel(int cx, int cy)
{
    int3 nx = neighbours(srcSpan.x, contentSize.x, cx);
    int3 ny = neighbours(srcSpan.y, contentSize.y, cy);
    uint3 top = blend(texel(int2(nx.x, ny.x)), texel(int2(nx.y, ny.x)), nx.z);
    uint3 bottom = blend(texel(int2(nx.x, ny.y)), texel(int2(nx.y, ny.y)), nx.z);
    return blend(top, bottom, ny.z);
}

[numthreads(8, 8, 1)]
void main(uint3 id : SV_DispatchThreadID)
{
    int x = id.x;
    int y = id.y;
    if (x >= dstSize.x || y >= dstSize.y)
        return;
    int cx = x - contentPos.x;
    int cy = y - contentPos.y;
    uint value = 0;
    if (cx >= 0 && cy >= 0 && cx < contentSize.x && cy < contentSize.y) {
        uint3 c = bilinear != 0 ? bilinearPixel(cx, cy) : areaPixel(cx, cy);
        value = c.b | (c.g << 8) | (c.r << 16) | 0xFF000000;
    }
    output[y * strideUints + x] = value;
}
)";

constexpr UINT ConstantBytes = 64;
constexpr UINT GroupSide = 8;

pD3DCompile findCompiler()
{
    return reinterpret_cast<pD3DCompile>(systemFunction(VY_W("d3dcompiler_47.dll"), "D3DCompile"));
}

// The one compile every reducer of the process shares.
std::shared_future<std::vector<uint8_t>> &reductionShaderJob()
{
    static std::shared_future<std::vector<uint8_t>> job =
        std::async(std::launch::async, &GpuReducer::compileReductionShader).share();
    return job;
}

bool takesFormat(DXGI_FORMAT format)
{
    return format == DXGI_FORMAT_B8G8R8A8_UNORM || format == DXGI_FORMAT_B8G8R8X8_UNORM ||
           format == DXGI_FORMAT_R8G8B8A8_UNORM;
}

bool planUsable(const FitPlan &plan)
{
    return plan.dstWidth > 0 && plan.dstHeight > 0 && plan.contentWidth > 0 && plan.contentHeight > 0 &&
           plan.srcSpanWidth > 0 && plan.srcSpanHeight > 0;
}

} // namespace

GpuReducer::~GpuReducer()
{
    release();
}

std::vector<uint8_t> GpuReducer::compileReductionShader()
{
    const pD3DCompile compile = findCompiler();
    if (!compile)
        return {};
    ComOwner<ID3DBlob> code;
    ComOwner<ID3DBlob> messages;
    const HRESULT hr = compile(ReductionShader, std::strlen(ReductionShader), "GpuReducer", nullptr, nullptr, "main",
                               "cs_5_0", 0, 0, code.out(), messages.out());
    if (SUCCEEDED(hr) && code) {
        messages.reset();
        const uint8_t *bytes = static_cast<const uint8_t *>(code->GetBufferPointer());
        return std::vector<uint8_t>(bytes, bytes + code->GetBufferSize());
    }
    code.reset();
    if (messages) {
        const char *text = static_cast<const char *>(messages->GetBufferPointer());
        logErr("reduction shader did not compile: %s",
               std::string(text, strnlen(text, messages->GetBufferSize())).c_str());
        return {};
    }
    logErr("reduction shader did not compile: 0x%x", hex(hr));
    return {};
}

bool GpuReducer::init(ID3D11Device *newDevice, ID3D11DeviceContext *newContext)
{
    release();
    if (!newDevice || !newContext)
        return false;
    if (newDevice->GetFeatureLevel() < D3D_FEATURE_LEVEL_11_0) {
        logOut("GPU below feature level 11: scaling on the CPU");
        return false;
    }
    if (!findCompiler()) {
        logOut("no d3dcompiler: GPU reduction unavailable, scaling on the CPU");
        return false;
    }
    device = newDevice;
    context = newContext;
    reductionShaderJob();
    return true;
}

bool GpuReducer::ensureReady()
{
    if (shader)
        return true;
    if (!device || failed)
        return false;
    const std::shared_future<std::vector<uint8_t>> &job = reductionShaderJob();
    if (job.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
        return false;
    const std::vector<uint8_t> &bytecode = job.get();
    if (bytecode.empty()) {
        failed = true;
        return false;
    }
    const HRESULT hr = device->CreateComputeShader(bytecode.data(), bytecode.size(), nullptr, shader.out());
    if (FAILED(hr)) {
        logErr("CreateComputeShader failed: 0x%x", hex(hr));
        failed = true;
        return false;
    }
    const D3D11_BUFFER_DESC desc{ConstantBytes, D3D11_USAGE_DYNAMIC, D3D11_BIND_CONSTANT_BUFFER,
                                 D3D11_CPU_ACCESS_WRITE, 0, 0};
    if (FAILED(device->CreateBuffer(&desc, nullptr, constants.out()))) {
        logErr("reduction constant buffer failed");
        release();
        failed = true;
        return false;
    }
    logOut("GPU reduction ready");
    return true;
}

bool GpuReducer::ensureSourceCopy(const D3D11_TEXTURE2D_DESC &desc)
{
    if (sourceCopy && sourceView && copyWidth == desc.Width && copyHeight == desc.Height && copyFormat == desc.Format)
        return true;
    sourceView.reset();
    sourceCopy.reset();
    copyWidth = copyHeight = 0;
    copyFormat = DXGI_FORMAT_UNKNOWN;
    const D3D11_TEXTURE2D_DESC copy{desc.Width, desc.Height, 1, 1, desc.Format, {1, 0}, D3D11_USAGE_DEFAULT,
                                    D3D11_BIND_SHADER_RESOURCE, 0, 0};
    if (FAILED(device->CreateTexture2D(&copy, nullptr, sourceCopy.out())))
        return false;
    if (FAILED(device->CreateShaderResourceView(sourceCopy.get(), nullptr, sourceView.out()))) {
        sourceCopy.reset();
        return false;
    }
    copyWidth = desc.Width;
    copyHeight = desc.Height;
    copyFormat = desc.Format;
    return true;
}

bool GpuReducer::ensureOutput(UINT bytes)
{
    if (output && outputView && outputBytes >= bytes)
        return true;
    outputView.reset();
    output.reset();
    outputBytes = 0;
    const D3D11_BUFFER_DESC desc{bytes, D3D11_USAGE_DEFAULT, D3D11_BIND_UNORDERED_ACCESS, 0,
                                 D3D11_RESOURCE_MISC_BUFFER_STRUCTURED, 4};
    if (FAILED(device->CreateBuffer(&desc, nullptr, output.out())))
        return false;
    D3D11_UNORDERED_ACCESS_VIEW_DESC view{};
    view.Format = DXGI_FORMAT_UNKNOWN;
    view.ViewDimension = D3D11_UAV_DIMENSION_BUFFER;
    view.Buffer = {0, bytes / 4, 0};
    if (FAILED(device->CreateUnorderedAccessView(output.get(), &view, outputView.out()))) {
        output.reset();
        return false;
    }
    outputBytes = bytes;
    return true;
}

bool GpuReducer::ensureSlot(Slot &slot, UINT bytes)
{
    if (!slot.staging || slot.capacity < bytes) {
        slot.staging.reset();
        slot.capacity = 0;
        const D3D11_BUFFER_DESC desc{bytes, D3D11_USAGE_STAGING, 0, D3D11_CPU_ACCESS_READ, 0, 0};
        if (FAILED(device->CreateBuffer(&desc, nullptr, slot.staging.out())))
            return false;
        slot.capacity = bytes;
    }
    if (slot.done)
        return true;
    const D3D11_QUERY_DESC query{D3D11_QUERY_EVENT, 0};
    if (FAILED(device->CreateQuery(&query, slot.done.out())))
        return false;
    return true;
}

bool GpuReducer::writeConstants(const FitPlan &plan)
{
    D3D11_MAPPED_SUBRESOURCE mapped{};
    if (FAILED(context->Map(constants.get(), 0, D3D11_MAP_WRITE_DISCARD, 0, &mapped)) || !mapped.pData)
        return false;
    const int32_t params[ConstantBytes / 4] = {plan.srcOriginX,   plan.srcOriginY,    plan.srcSpanWidth,
                                               plan.srcSpanHeight, plan.contentX,      plan.contentY,
                                               plan.contentWidth,  plan.contentHeight, plan.dstWidth,
                                               plan.dstHeight,     plan.grayscale ? 1 : 0,
                                               plan.bilinear ? 1 : 0, plan.dstWidth,   0,
                                               0,                  0};
    std::memcpy(mapped.pData, params, sizeof params);
    context->Unmap(constants.get(), 0);
    return true;
}

void GpuReducer::run(ID3D11Texture2D *texture, Slot &slot, int32_t columns, int32_t rows)
{
    context->CopyResource(sourceCopy.get(), texture);
    ID3D11ShaderResourceView *views[] = {sourceView.get()};
    ID3D11UnorderedAccessView *accesses[] = {outputView.get()};
    ID3D11Buffer *buffers[] = {constants.get()};
    context->CSSetShader(shader.get(), nullptr, 0);
    context->CSSetShaderResources(0, 1, views);
    context->CSSetUnorderedAccessViews(0, 1, accesses, nullptr);
    context->CSSetConstantBuffers(0, 1, buffers);
    context->Dispatch((UINT(columns) + GroupSide - 1) / GroupSide, (UINT(rows) + GroupSide - 1) / GroupSide, 1);
    ID3D11UnorderedAccessView *noAccess[] = {nullptr};
    ID3D11ShaderResourceView *noView[] = {nullptr};
    context->CSSetUnorderedAccessViews(0, 1, noAccess, nullptr);
    context->CSSetShaderResources(0, 1, noView);
    context->CopyResource(slot.staging.get(), output.get());
    context->End(slot.done.get());
}

bool GpuReducer::dispatch(ID3D11Texture2D *texture, const FitPlan &plan)
{
    if (!ensureReady() || !texture || !planUsable(plan) || inFlight == RingSize)
        return false;
    D3D11_TEXTURE2D_DESC desc{};
    texture->GetDesc(&desc);
    if (!takesFormat(desc.Format) || !ensureSourceCopy(desc))
        return false;
    const int32_t rowUints = plan.dstWidth;
    const uint64_t bytes = uint64_t(rowUints) * 4 * uint64_t(plan.dstHeight);
    if (bytes > UINT32_MAX)
        return false;
    Slot &slot = ring[writeIndex];
    if (!ensureOutput(UINT(bytes)) || !ensureSlot(slot, UINT(bytes)) || !writeConstants(plan))
        return false;
    run(texture, slot, rowUints, plan.dstHeight);
    slot.width = plan.dstWidth;
    slot.height = plan.dstHeight;
    slot.rowBytes = rowUints * 4;
    slot.pending = true;
    writeIndex = (writeIndex + 1) % RingSize;
    ++inFlight;
    return true;
}

int32_t GpuReducer::slotFromNewest(int32_t k) const
{
    return (writeIndex - 1 - k + 2 * RingSize) % RingSize;
}

void GpuReducer::retireThrough(int32_t index)
{
    while (inFlight > 0) {
        const int32_t retired = readIndex;
        ring[retired].pending = false;
        readIndex = (readIndex + 1) % RingSize;
        --inFlight;
        if (retired == index)
            return;
    }
}

void GpuReducer::retirePending()
{
    if (inFlight > 0)
        retireThrough(slotFromNewest(0));
}

int32_t GpuReducer::deliver(Slot &slot, Image &out)
{
    D3D11_MAPPED_SUBRESOURCE mapped{};
    const HRESULT hr = context->Map(slot.staging.get(), 0, D3D11_MAP_READ, D3D11_MAP_FLAG_DO_NOT_WAIT, &mapped);
    if (hr == DXGI_ERROR_WAS_STILL_DRAWING)
        return NotFinished;
    if (FAILED(hr) || !mapped.pData)
        return Unusable;
    const PixelFormat native = nativePixelFormat();
    if (out.width != slot.width || out.height != slot.height || out.format != native || out.external ||
        out.pixels.size() < out.byteCount())
        out.allocate(slot.width, slot.height, native);
    const uint8_t *from = static_cast<const uint8_t *>(mapped.pData);
    const size_t rowBytes = out.rowBytes();
    if (size_t(slot.rowBytes) == rowBytes) {
        std::memcpy(out.mutableData(), from, rowBytes * size_t(slot.height));
    } else {
        const size_t length = std::min(rowBytes, size_t(slot.rowBytes));
        for (int32_t y = 0; y < slot.height; ++y)
            std::memcpy(out.mutableData() + size_t(y) * rowBytes, from + size_t(y) * size_t(slot.rowBytes), length);
    }
    context->Unmap(slot.staging.get(), 0);
    return Delivered;
}

int32_t GpuReducer::readBack(Image &out)
{
    if (!ensureReady())
        return Unusable;
    if (inFlight == 0)
        return NothingPending;
    for (int32_t k = 0; k < inFlight; ++k) {
        const int32_t index = slotFromNewest(k);
        Slot &slot = ring[index];
        if (!slot.pending)
            continue;
        BOOL done = FALSE;
        const HRESULT hr = context->GetData(slot.done.get(), &done, sizeof done, D3D11_ASYNC_GETDATA_DONOTFLUSH);
        if (hr == S_FALSE)
            continue;
        const int32_t answer = FAILED(hr) || !done ? int32_t(Unusable) : deliver(slot, out);
        if (answer == NotFinished)
            continue;
        retireThrough(index);
        return answer;
    }
    return NotFinished;
}

void GpuReducer::release()
{
    for (Slot &slot : ring) {
        slot = Slot();
    }
    sourceView.reset();
    sourceCopy.reset();
    outputView.reset();
    output.reset();
    constants.reset();
    shader.reset();
    failed = false;
    copyWidth = copyHeight = 0;
    copyFormat = DXGI_FORMAT_UNKNOWN;
    outputBytes = 0;
    writeIndex = readIndex = inFlight = 0;
    device = nullptr;
    context = nullptr;
}

} // namespace Vymora
