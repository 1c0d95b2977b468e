// The stand-in's Windows Runtime for screen capture: the per-thread apartment count, string references
// and activation by class name, and a pool's frames: their buffers, their content size after a resize
// and the regions a session in the dirty-region mode reports.
#include "winshim/support/ScopedMachine.h"

#include "winapi.h"
#include "winshim/wgc/Apartment.h"
#include "winshim/wgc/RuntimeObject.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

using winshim::Json;

namespace {

// Wraps name in a string reference and asks for the class's factory. T must be the interface that
// iid names, because the pointer is cast from void without a check. On failure it returns null and
// the reason is in result; on success the caller owns a reference and must release it.
template <typename T>
T *factory(const char16_t *name, REFIID iid, HRESULT *result = nullptr)
{
    HSTRING_HEADER header;
    HSTRING string = nullptr;
    // The length counts UTF-16 units without the terminating zero. The reference borrows both name
    // and header instead of copying the text, so there is no string to delete, but header has to
    // stay in scope until the activation is done.
    EXPECT_EQ(WindowsCreateStringReference(name, UINT32(std::char_traits<char16_t>::length(name)), &header, &string),
              S_OK);
    void *made = nullptr;
    const HRESULT hr = RoGetActivationFactory(string, iid, &made);
    if (result)
        *result = hr;
    return static_cast<T *>(made);
}

} // namespace

TEST(GraphicsCaptureTest, TheApartmentIsCountedPerThread)
{
    ScopedMachine machine;
    EXPECT_EQ(RoInitialize(RO_INIT_MULTITHREADED), S_OK);
    // S_FALSE still counts as an entry and needs its own RoUninitialize. The refused change of
    // mode on the next line does not, which leaves the depth at 2, not 3.
    EXPECT_EQ(RoInitialize(RO_INIT_MULTITHREADED), S_FALSE);
    EXPECT_EQ(RoInitialize(RO_INIT_SINGLETHREADED), RPC_E_CHANGED_MODE);
    EXPECT_EQ(winshim::apartmentDepth(), 2);
    // A new thread starts at depth 0 while this one is at 2. Joining at once finishes the check
    // before this thread leaves the apartment.
    std::thread([] { EXPECT_EQ(winshim::apartmentDepth(), 0); }).join();
    RoUninitialize();
    // One of the two entries is still open, so the apartment stays usable until the second
    // RoUninitialize.
    EXPECT_TRUE(winshim::apartmentUsable());
    RoUninitialize();
    EXPECT_FALSE(winshim::apartmentUsable());
    // A thread that never entered leaves nothing.
    RoUninitialize();
    EXPECT_EQ(winshim::apartmentDepth(), 0);
    HRESULT hr = S_OK;
    // The class and the interface both exist, so the missing apartment is the one reason left for
    // the failure; hr starts as S_OK to show that the call set it.
    EXPECT_EQ(factory<IUnknown>(u"Windows.Graphics.Capture.GraphicsCaptureSession",
                                IID_IGraphicsCaptureSessionStatics, &hr),
              nullptr);
    EXPECT_EQ(hr, CO_E_NOTINITIALIZED);
}

TEST(GraphicsCaptureTest, FactoriesAreFoundByClassNameAndInterface)
{
    ScopedMachine machine;
    ASSERT_EQ(RoInitialize(RO_INIT_MULTITHREADED), S_OK);
    HRESULT hr = S_OK;
    EXPECT_EQ(factory<IUnknown>(u"Windows.Graphics.Capture.Nothing", IID_IInspectable, &hr), nullptr);
    EXPECT_EQ(hr, REGDB_E_CLASSNOTREG);
    // Here the class is known but the interface belongs to another class, which must give a
    // different error from the unknown class above.
    EXPECT_EQ(factory<IUnknown>(u"Windows.Graphics.Capture.GraphicsCaptureItem", IID_IGraphicsCaptureSessionStatics,
                                &hr),
              nullptr);
    EXPECT_EQ(hr, E_NOINTERFACE);
    auto *statics =
        factory<IGraphicsCaptureSessionStatics>(u"Windows.Graphics.Capture.GraphicsCaptureSession",
                                                IID_IGraphicsCaptureSessionStatics);
    ASSERT_NE(statics, nullptr);
    boolean supported = 0;
    EXPECT_EQ(statics->IsSupported(&supported), S_OK);
    EXPECT_EQ(supported, 1);
    // The factory made before the edit is asked again: IsSupported follows the machine as it is at
    // the call, not as it was at activation.
    machine.edit([](Json &m) { m["graphicsCapture"] = {{"supported", false}}; });
    EXPECT_EQ(statics->IsSupported(&supported), S_OK);
    EXPECT_EQ(supported, 0);
    statics->Release();

    // A reference must end where its length says.
    const char16_t text[] = u"abc";
    HSTRING_HEADER header;
    HSTRING string = nullptr;
    // With a length of 2 the unit at index 2 is 'c' where a zero is required, so the reference is
    // refused.
    EXPECT_EQ(WindowsCreateStringReference(text, 2, &header, &string), E_INVALIDARG);
    RoUninitialize();
    // The failed activations above must have left no object behind, and the one factory was
    // released.
    EXPECT_EQ(winshim::liveRuntimeObjects(), 0);
}

TEST(GraphicsCaptureTest, APoolHandsOutFramesWhileItHasFreeBuffers)
{
    ScopedMachine machine;
    machine.setMonitors(Json::array({ScopedMachine::monitor("\\\\.\\DISPLAY1", 0, 0, 32, 16)}),
                        {std::vector<uint8_t>(32 * 16 * 4, 7)});
    machine.edit([](Json &m) { m["graphicsCapture"] = {{"dirtyRegions", true}}; });
    ASSERT_EQ(RoInitialize(RO_INIT_MULTITHREADED), S_OK);
    ID3D11Device *device = nullptr;
    ASSERT_EQ(D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, nullptr, 0, D3D11_SDK_VERSION, &device,
                                nullptr, nullptr),
              S_OK);
    // The pool wants the Windows Runtime's view of the device, reached in steps: D3D11 device, its
    // DXGI interface, the wrapper made from that, and the wrapper's IDirect3DDevice. Every step
    // adds a reference that the loop at the end gives back.
    IDXGIDevice *dxgi = nullptr;
    ASSERT_EQ(device->QueryInterface(IID_IDXGIDevice, reinterpret_cast<void **>(&dxgi)), S_OK);
    IInspectable *wrapper = nullptr;
    ASSERT_EQ(CreateDirect3D11DeviceFromDXGIDevice(dxgi, &wrapper), S_OK);
    IDirect3DDevice *runtimeDevice = nullptr;
    ASSERT_EQ(wrapper->QueryInterface(IID_IDirect3DDevice, reinterpret_cast<void **>(&runtimeDevice)), S_OK);

    auto *interop = factory<IGraphicsCaptureItemInterop>(u"Windows.Graphics.Capture.GraphicsCaptureItem",
                                                         IID_IGraphicsCaptureItemInterop);
    IGraphicsCaptureItem *item = nullptr;
    // MONITOR_DEFAULTTONULL gives null when no monitor holds the point, so a wrong layout would
    // not be hidden by a nearest monitor.
    ASSERT_EQ(interop->CreateForMonitor(MonitorFromPoint({0, 0}, MONITOR_DEFAULTTONULL), IID_IGraphicsCaptureItem,
                                        reinterpret_cast<void **>(&item)),
              S_OK);
    auto *statics = factory<IDirect3D11CaptureFramePoolStatics2>(
        u"Windows.Graphics.Capture.Direct3D11CaptureFramePool", IID_IDirect3D11CaptureFramePoolStatics2);
    IDirect3D11CaptureFramePool *pool = nullptr;
    // Two buffers of the monitor's size. The number matters below: with two frames held, the third
    // request finds no free buffer.
    ASSERT_EQ(statics->CreateFreeThreaded(runtimeDevice, DirectXPixelFormat_B8G8R8A8UIntNormalized, 2, {32, 16}, &pool),
              S_OK);
    IGraphicsCaptureSession *session = nullptr;
    ASSERT_EQ(pool->CreateCaptureSession(item, &session), S_OK);
    IGraphicsCaptureSession6 *mode = nullptr;
    ASSERT_EQ(session->QueryInterface(IID_IGraphicsCaptureSession6, reinterpret_cast<void **>(&mode)), S_OK);
    // Set before StartCapture, so that the mode is in force from the first frame.
    EXPECT_EQ(mode->put_DirtyRegionMode(GraphicsCaptureDirtyRegionMode_ReportOnly), S_OK);
    mode->Release();

    IDirect3D11CaptureFrame *frames[3] = {nullptr, nullptr, nullptr};
    // S_OK with a null frame means that nothing is ready. The pointer has to be checked, not just
    // the result.
    EXPECT_EQ(pool->TryGetNextFrame(&frames[0]), S_OK);
    EXPECT_EQ(frames[0], nullptr); // not started yet
    ASSERT_EQ(session->StartCapture(), S_OK);
    // The first frame comes without any present, since the start of a capture delivers the desktop
    // as it stands. It takes the first buffer.
    ASSERT_EQ(pool->TryGetNextFrame(&frames[0]), S_OK);
    ASSERT_NE(frames[0], nullptr);
    // The machine takes a region as left, top, right, bottom, while the frame reports position and
    // size: 1, 2, 5, 6 comes back as x 1, y 2, width 4, height 4.
    machine.present(0, std::vector<uint8_t>(32 * 16 * 4, 9), Json::array({{1, 2, 5, 6}}));
    ASSERT_EQ(pool->TryGetNextFrame(&frames[1]), S_OK);
    ASSERT_NE(frames[1], nullptr);
    IDirect3D11CaptureFrame2 *withRegions = nullptr;
    ASSERT_EQ(frames[1]->QueryInterface(IID_IDirect3D11CaptureFrame2, reinterpret_cast<void **>(&withRegions)), S_OK);
    IVectorView<RectInt32> *regions = nullptr;
    ASSERT_EQ(withRegions->get_DirtyRegions(&regions), S_OK);
    UINT32 count = 0;
    RectInt32 region{};
    EXPECT_EQ(regions->get_Size(&count), S_OK);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(regions->GetAt(0, &region), S_OK);
    EXPECT_EQ(std::vector<INT32>({region.X, region.Y, region.Width, region.Height}), std::vector<INT32>({1, 2, 4, 4}));
    EXPECT_EQ(regions->GetAt(1, &region), E_BOUNDS);
    regions->Release();
    withRegions->Release();

    // Both buffers are out: nothing more until one is closed.
    machine.present(0, std::vector<uint8_t>(32 * 16 * 4, 11), Json::array({{0, 0, 1, 1}}));
    // The picture just presented is not lost: it is handed out below, once a buffer is free.
    EXPECT_EQ(pool->TryGetNextFrame(&frames[2]), S_OK);
    EXPECT_EQ(frames[2], nullptr);
    IClosable *closable = nullptr;
    ASSERT_EQ(frames[0]->QueryInterface(IID_IClosable, reinterpret_cast<void **>(&closable)), S_OK);
    // Close gives the buffer back at once, although frames[0] is still referenced until the end of
    // the test.
    closable->Close();
    closable->Release();
    ASSERT_EQ(pool->TryGetNextFrame(&frames[2]), S_OK);
    ASSERT_NE(frames[2], nullptr);

    // After a resize the next frame has the new content size, in a buffer of the pool's size.
    machine.edit([](Json &m) { m["monitors"][0]["width"] = 40; });
    // This drops the last reference to a frame that was not closed, which frees its buffer as
    // well. Without it frames[1] and frames[2] would hold both buffers and the resized frame could
    // not come. It is also why frames[1] is not in the final list.
    frames[1]->Release();
    IDirect3D11CaptureFrame *resized = nullptr;
    ASSERT_EQ(pool->TryGetNextFrame(&resized), S_OK);
    ASSERT_NE(resized, nullptr);
    SizeInt32 content{};
    EXPECT_EQ(resized->get_ContentSize(&content), S_OK);
    // The content is now 40 wide while the texture checked below is still 32, because the pool was
    // not recreated. Code that copies a frame has to keep to the smaller of the two.
    EXPECT_EQ(std::make_pair(content.Width, content.Height), std::make_pair(40, 16));
    IDirect3DSurface *surface = nullptr;
    ASSERT_EQ(resized->get_Surface(&surface), S_OK);
    IDirect3DDxgiInterfaceAccess *access = nullptr;
    // The surface's access interface leads back from the Windows Runtime object to the D3D11
    // texture behind it.
    ASSERT_EQ(surface->QueryInterface(IID_IDirect3DDxgiInterfaceAccess, reinterpret_cast<void **>(&access)), S_OK);
    ID3D11Texture2D *texture = nullptr;
    ASSERT_EQ(access->GetInterface(IID_ID3D11Texture2D, reinterpret_cast<void **>(&texture)), S_OK);
    D3D11_TEXTURE2D_DESC desc{};
    texture->GetDesc(&desc);
    EXPECT_EQ(std::make_pair(desc.Width, desc.Height), std::make_pair(32u, 16u));

    // A turn at one size draws the whole desktop again: a frame comes with nothing presented.
    ASSERT_EQ(resized->QueryInterface(IID_IClosable, reinterpret_cast<void **>(&closable)), S_OK);
    // Frees a buffer, so that the null frame that follows means nothing new to show and not a full
    // pool.
    closable->Close();
    closable->Release();
    IDirect3D11CaptureFrame *idle = nullptr;
    ASSERT_EQ(pool->TryGetNextFrame(&idle), S_OK);
    EXPECT_EQ(idle, nullptr);
    machine.edit([](Json &m) { m["monitors"][0]["rotation"] = 3; });
    IDirect3D11CaptureFrame *turned = nullptr;
    // The empty request above took no buffer, so the one freed by the close is still there for
    // this frame.
    ASSERT_EQ(pool->TryGetNextFrame(&turned), S_OK);
    ASSERT_NE(turned, nullptr);

    // Holds what is still referenced: mode, regions, withRegions, closable and frames[1] were
    // released on the way, and idle is null. The releases come before RoUninitialize, and a
    // runtime object left out would show in the count after it.
    for (IUnknown *object : std::initializer_list<IUnknown *>{turned, texture, access, surface, resized, frames[0],
                                                              frames[2], session, pool, statics, item, interop,
                                                              runtimeDevice, wrapper, dxgi, device})
        object->Release();
    RoUninitialize();
    EXPECT_EQ(winshim::liveRuntimeObjects(), 0);
}
