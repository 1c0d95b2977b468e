#pragma once
#include "common/windows/ComOwner.h"
#include "server/base/Image.h"
#include "server/platform/windows/CaptureFit.h"
#include "winapi.h"

#include <cstdint>
#include <vector>

namespace Vymora {

// Fits a captured texture to the resize target with a compute shader, by the same rule and integer
// arithmetic as the CPU scaler, and reads the small result back through a ring of staging buffers so
// that the GPU can run a few frames ahead. The shader compiles once per process in the background;
// until it is ready, and for good after a failure on this device, the caller scales on the CPU.
class GpuReducer {
public:
    enum ReadResult : int32_t { Delivered = 0, NotFinished = 1, NothingPending = 2, Unusable = 3 };
    static constexpr int32_t RingSize = 4;

    GpuReducer() = default;
    ~GpuReducer();
    GpuReducer(const GpuReducer &) = delete;
    GpuReducer &operator=(const GpuReducer &) = delete;

    // Borrows device and context (not reference-counted) and joins the shared compile.
    bool init(ID3D11Device *device, ID3D11DeviceContext *context);
    // Never waits: false while the compile runs, and for good once making the shader failed.
    bool ensureReady();
    // Starts reducing texture by plan into the next ring slot; false when refused (ring full, a format
    // it does not take, an object that cannot be made).
    bool dispatch(ID3D11Texture2D *texture, const FitPlan &plan);
    // Delivers the newest finished result into out and retires every older slot unread.
    int32_t readBack(Image &out);
    // Forgets every pending result unread.
    void retirePending();
    int32_t inFlightCount() const { return inFlight; }
    void release();

    // The reduction shader compiled by d3dcompiler_47.dll; empty when it is missing or the compile fails.
    static std::vector<uint8_t> compileReductionShader();

private:
    struct Slot {
        ComOwner<ID3D11Buffer> staging;
        ComOwner<ID3D11Query> done;
        UINT capacity = 0;
        int32_t rowBytes = 0;
        int32_t width = 0;
        int32_t height = 0;
        bool pending = false;
    };

    bool ensureSourceCopy(const D3D11_TEXTURE2D_DESC &desc);
    bool ensureOutput(UINT bytes);
    bool ensureSlot(Slot &slot, UINT bytes);
    bool writeConstants(const FitPlan &plan);
    void run(ID3D11Texture2D *texture, Slot &slot, int32_t columns, int32_t rows);
    int32_t deliver(Slot &slot, Image &out);
    void retireThrough(int32_t index);
    int32_t slotFromNewest(int32_t k) const;

    ID3D11Device *device = nullptr;
    ID3D11DeviceContext *context = nullptr;
    ComOwner<ID3D11ComputeShader> shader;
    ComOwner<ID3D11Buffer> constants;
    bool failed = false;
    ComOwner<ID3D11Texture2D> sourceCopy;
    ComOwner<ID3D11ShaderResourceView> sourceView;
    UINT copyWidth = 0;
    UINT copyHeight = 0;
    DXGI_FORMAT copyFormat = DXGI_FORMAT_UNKNOWN;
    ComOwner<ID3D11Buffer> output;
    ComOwner<ID3D11UnorderedAccessView> outputView;
    UINT outputBytes = 0;
    Slot ring[RingSize];
    int32_t writeIndex = 0;
    int32_t readIndex = 0;
    int32_t inFlight = 0;
};

} // namespace Vymora
