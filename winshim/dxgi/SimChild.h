#pragma once
// The COM side of a small device child (view, query, shader): its reference count and QueryInterface
// for its own interface id. The object deletes itself with the last reference.
#include "winshim/dxgi/RefCount.h"
#include "winshim/dxgi/WinD3D11.h"

namespace winshim {

template <typename Interface, const IID &id>
class SimChild : public Interface {
public:
    SimChild() = default;
    virtual ~SimChild() = default;
    SimChild(const SimChild &) = delete;
    SimChild &operator=(const SimChild &) = delete;

    HRESULT QueryInterface(REFIID riid, void **object) override
    {
        if (!object)
            return E_POINTER;
        *object = nullptr;
        if (!(riid == id) && !(riid == IID_IUnknown))
            return E_NOINTERFACE;
        *object = static_cast<Interface *>(this);
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return refs_.add(); }
    ULONG Release() override
    {
        const ULONG left = refs_.drop();
        if (left == 0)
            delete this;
        return left;
    }

    // The object behind an interface pointer of this kind, null for another kind.
    template <typename Derived>
    static Derived *fromAs(IUnknown *object)
    {
        void *found = nullptr;
        if (!object || FAILED(object->QueryInterface(id, &found)))
            return nullptr;
        Derived *self = static_cast<Derived *>(static_cast<Interface *>(found));
        self->Release();
        return self;
    }

private:
    RefCount refs_;
};

} // namespace winshim
