#pragma once
// An unordered-access view of a range of 4-byte elements of a buffer; it keeps the buffer alive.
#include "winshim/dxgi/SimBuffer.h"
#include "winshim/dxgi/SimChild.h"

namespace winshim {

class SimAccessView final : public SimChild<ID3D11UnorderedAccessView, IID_ID3D11UnorderedAccessView> {
public:
    SimAccessView(SimBuffer *buffer, UINT first, UINT count) : buffer_(buffer), first_(first), count_(count)
    {
        buffer_->AddRef();
    }
    ~SimAccessView() override { buffer_->Release(); }
    static SimAccessView *from(IUnknown *object) { return fromAs<SimAccessView>(object); }

    // Element i of the view, null outside it (writes there are dropped, as on the GPU).
    uint32_t *element(size_t i) const
    {
        if (i >= count_)
            return nullptr;
        return reinterpret_cast<uint32_t *>(buffer_->data()) + first_ + i;
    }

private:
    SimBuffer *buffer_;
    UINT first_;
    UINT count_;
};

} // namespace winshim
