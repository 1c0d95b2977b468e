/*
 * Supplies the IUnknown and IInspectable methods for a class that lists its interfaces as template
 * arguments. A query passes first through the virtual offers, by which a subclass can hide an
 * interface, and then through find, which compares the id with iidOf for the listed interfaces in
 * turn. Construction and destruction report to countRuntimeObject, and the last Release deletes
 * the object, so instances must come from new.
 */
#pragma once
// The COM side of a stand-in runtime object: one reference count over all the interfaces it offers,
// QueryInterface over their ids, and a count of the objects alive, so that tests can see that a
// program released everything it was handed.
#include "winshim/dxgi/RefCount.h"
#include "winshim/wgc/WinGraphicsCapture.h"

#include <tuple>

namespace winshim {

// The stand-in's runtime objects alive now.
int liveRuntimeObjects();
// Called with 1 by RuntimeObject's constructor and with -1 by its destructor; other calls would
// unbalance the count.
void countRuntimeObject(int change);

// Declared without a body on purpose of the linker: an interface put in a RuntimeObject's list
// needs its own specialization below, or the program does not link.
template <typename I>
const IID &iidOf();
template <>
inline const IID &iidOf<IClosable>()
{
    return IID_IClosable;
}
template <>
inline const IID &iidOf<IDirect3DDevice>()
{
    return IID_IDirect3DDevice;
}
template <>
inline const IID &iidOf<IDirect3DSurface>()
{
    return IID_IDirect3DSurface;
}
template <>
inline const IID &iidOf<IDirect3DDxgiInterfaceAccess>()
{
    return IID_IDirect3DDxgiInterfaceAccess;
}
template <>
inline const IID &iidOf<IGraphicsCaptureItem>()
{
    return IID_IGraphicsCaptureItem;
}
template <>
inline const IID &iidOf<IGraphicsCaptureItemInterop>()
{
    return IID_IGraphicsCaptureItemInterop;
}
template <>
inline const IID &iidOf<IGraphicsCaptureSession>()
{
    return IID_IGraphicsCaptureSession;
}
template <>
inline const IID &iidOf<IGraphicsCaptureSession2>()
{
    return IID_IGraphicsCaptureSession2;
}
template <>
inline const IID &iidOf<IGraphicsCaptureSession3>()
{
    return IID_IGraphicsCaptureSession3;
}
template <>
inline const IID &iidOf<IGraphicsCaptureSession6>()
{
    return IID_IGraphicsCaptureSession6;
}
template <>
inline const IID &iidOf<IGraphicsCaptureSessionStatics>()
{
    return IID_IGraphicsCaptureSessionStatics;
}
template <>
inline const IID &iidOf<IDirect3D11CaptureFrame>()
{
    return IID_IDirect3D11CaptureFrame;
}
template <>
inline const IID &iidOf<IDirect3D11CaptureFrame2>()
{
    return IID_IDirect3D11CaptureFrame2;
}
template <>
inline const IID &iidOf<IDirect3D11CaptureFramePool>()
{
    return IID_IDirect3D11CaptureFramePool;
}
template <>
inline const IID &iidOf<IDirect3D11CaptureFramePoolStatics2>()
{
    return IID_IDirect3D11CaptureFramePoolStatics2;
}
// Each instantiation of a generic interface has its own id, so a view of another element type
// needs a further specialization.
template <>
inline const IID &iidOf<IVectorView<RectInt32>>()
{
    return IID_IVectorView_RectInt32;
}

// The list's order matters in one place: the first interface supplies the pointer given out as
// IUnknown.
template <typename... Interfaces>
class RuntimeObject : public Interfaces... {
public:
    RuntimeObject() { countRuntimeObject(1); }
    virtual ~RuntimeObject() { countRuntimeObject(-1); }
    // A copy would take over a reference count that belongs to other holders and would miss the
    // count of live objects.
    RuntimeObject(const RuntimeObject &) = delete;
    RuntimeObject &operator=(const RuntimeObject &) = delete;

    // Identity queries answer through the first interface, so two of them on one object give the
    // same pointer, as COM requires for comparing objects. For other ids the fold over find stops
    // at the first match. A refused query leaves null in the output and adds no reference.
    HRESULT QueryInterface(REFIID riid, void **object) override
    {
        if (!object)
            return E_POINTER;
        *object = nullptr;
        if (riid == IID_IUnknown || riid == IID_IInspectable)
            *object = static_cast<IUnknown *>(static_cast<First *>(this));
        else if (!offers(riid))
            return E_NOINTERFACE;
        else
            (void)(find<Interfaces>(riid, object) || ...);
        // By default offers accepts any id, so one that is not in the list gets this far and is
        // refused here.
        if (!*object)
            return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return refs_.add(); }
    ULONG Release() override
    {
        // The remaining count is kept in a local, because refs_ is gone once the object has
        // deleted itself.
        const ULONG left = refs_.drop();
        if (left == 0)
            delete this;
        return left;
    }
    // Not marked override, since a list made up only of interfaces derived directly from IUnknown
    // has no such method to override. The same holds for the two methods below.
    HRESULT GetIids(ULONG *iidCount, IID **iids)
    {
        if (iidCount)
            *iidCount = 0;
        if (iids)
            *iids = nullptr;
        return S_OK;
    }
    HRESULT GetRuntimeClassName(HSTRING *className)
    {
        if (className)
            *className = nullptr;
        return E_NOTIMPL;
    }
    HRESULT GetTrustLevel(TrustLevel *trustLevel)
    {
        if (trustLevel)
            *trustLevel = BaseTrust;
        return S_OK;
    }

protected:
    // An interface of the list that this object does not offer now (a feature the machine lacks).
    virtual bool offers(REFIID) const { return true; }

private:
    using First = typename std::tuple_element<0, std::tuple<Interfaces...>>::type;

    template <typename I>
    bool find(REFIID riid, void **object)
    {
        if (!(riid == iidOf<I>()))
            return false;
        *object = static_cast<I *>(this);
        return true;
    }

    RefCount refs_;
};

} // namespace winshim
