// The stand-in's DXGI and Direct3D 11 over the simulated desktop: duplication of a monitor's presents,
// textures, staging copies and mapping, lifetimes and the fault plan.
#include "tests/support/Ceiling.h"
#include "winshim/support/ScopedMachine.h"

#include "winapi.h"
#include "winshim/display/SimDesktop.h"
#include "winshim/machine/Machine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <thread>

using winshim::Json;

// For comparing and printing rectangles in expectations.
static bool operator==(const RECT &a, const RECT &b)
{
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// gtest's templates find this operator and the comparison above by argument-dependent lookup,
// which searches the namespace of RECT. Moved into the unnamed namespace below, neither would be
// found from there.
static std::ostream &operator<<(std::ostream &os, const RECT &r)
{
    return os << "[" << r.left << "," << r.top << "," << r.right << "," << r.bottom << "]";
}

namespace {

// Holds one reference and releases it.
template <typename T>
class Ref {
public:
    Ref() = default;
    ~Ref() { reset(); }
    // A copy would hold the same pointer without a reference of its own, and the two destructors
    // would release it twice.
    Ref(const Ref &) = delete;
    Ref &operator=(const Ref &) = delete;
    // Drops what is held before handing out the address, so one Ref can serve a row of calls
    // without leaking. The old object is let go even when the call that follows fails.
    T **out() { reset(); return &p_; }
    // For calls that return an interface by IID. The cast hides the type, so the IID passed next
    // to it has to be the one for T.
    void **outVoid() { return reinterpret_cast<void **>(out()); }
    // Borrowed: the count is not raised, so the pointer is good only as long as this Ref or
    // another reference keeps the object.
    T *get() const { return p_; }
    // Hands the reference to the caller.
    T *detach()
    {
        // Clears the member without a Release, so the destructor leaves the object alone and the
        // caller owes the Release. The lifetime test uses this to look at the count that its own
        // Release returns.
        T *p = p_;
        p_ = nullptr;
        return p;
    }
    T *operator->() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }
    void reset()
    {
        // Nulling the pointer after the Release makes a second reset, or the destructor after a
        // reset, do nothing.
        if (p_)
            p_->Release();
        p_ = nullptr;
    }

private:
    T *p_ = nullptr;
};

// The sides differ so that a swapped width and height shows up. A BGRA row is 64 * 4 = 256 bytes
// upright and 48 * 4 = 192 on a quarter-turned panel, which matters for the pitch checks in
// readBack.
constexpr int W = 64;
constexpr int H = 48;

// The capture side's view of a rectangle of the panel's image, turned back upright.
RECT uprightRect(int rotation, RECT in)
{
    // Right and bottom are exclusive, so a mirrored axis takes its low edge from the high edge of
    // the input. The panel's first pixel {0,0,1,1} becomes {0,47,1,48} for rotation 2,
    // {63,47,64,48} for 3 and {63,0,64,1} for 4; rotation 1 leaves it as it is.
    RECT out = in;
    if (rotation == 2)
        out = {in.top, H - in.right, in.bottom, H - in.left};
    else if (rotation == 3)
        out = {W - in.right, H - in.bottom, W - in.left, H - in.top};
    else if (rotation == 4)
        out = {W - in.bottom, in.left, W - in.top, in.right};
    return out;
}

// A test picture that can be made again from its seed. Two seeds a few apart differ in every byte,
// because the seed shifts the whole pattern by 31 a step, modulo 256; a stale pixel therefore
// cannot pass for a new one.
std::vector<uint8_t> picture(int seed, int format = 87)
{
    const int bpp = winshim::SimMonitor::bytesPerPixelOf(format);
    std::vector<uint8_t> bytes(size_t(W) * H * bpp);
    // i * 7 repeats every 256 bytes, which is one BGRA row, so without i / 251 the rows would be
    // equal and a vertical shift would go unseen. With seed 1, byte 0 is 31 and byte 256 is 32.
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = uint8_t(i * 7 + size_t(seed) * 31 + i / 251);
    return bytes;
}

// from, with the upright rectangles (left, top, right, bottom) of changed put over it: the picture a
// present of those rectangles shows.
std::vector<uint8_t> patched(std::vector<uint8_t> from, const std::vector<uint8_t> &changed,
                             const std::vector<RECT> &rects)
{
    // Later rectangles win where they overlap. Both pictures have to be full W by H images at 4
    // bytes a pixel, since nothing here checks the ranges.
    for (const RECT &r : rects)
        for (LONG y = r.top; y < r.bottom; ++y) {
            // The same offset serves both pictures, so pixels never change place: the corner (2,
            // 3) is at (3 * 64 + 2) * 4 = 776 in each.
            const size_t at = (size_t(y) * W + size_t(r.left)) * 4;
            std::memcpy(from.data() + at, changed.data() + at, size_t(r.right - r.left) * 4);
        }
    return from;
}

// The usual single monitor. Width and height are those of the upright desktop whatever the
// rotation. Tests that leave idle false expect a first frame without any present; those that set
// it expect a time-out until something is written.
Json panel(int rotation = 1, int format = 87, bool idle = false)
{
    Json m = ScopedMachine::monitor("\\\\.\\DISPLAY1", 0, 0, W, H);
    m["primary"] = true;
    m["rotation"] = rotation;
    m["format"] = format;
    m["idle"] = idle;
    m["framebuffer"] = "panel.raw";
    return m;
}

// One open duplication of output index, as the capture side opens it.
struct Duplication {
    // Members are destroyed from the last to the first, so the duplication goes before the device
    // it was opened with, and the device before the output and adapter.
    Ref<IDXGIAdapter1> adapter;
    Ref<IDXGIOutput> output;
    Ref<IDXGIOutput1> output1;
    Ref<ID3D11Device> device;
    Ref<ID3D11DeviceContext> context;
    Ref<IDXGIOutputDuplication> duplication;
    // The result of the last step tried. Unless it is S_OK the Refs of the later steps are null,
    // so tests check it before they touch the duplication.
    HRESULT opened = E_FAIL;

    // Walks factory, adapter, output, device, IDXGIOutput1 and duplication in that order and stops
    // at the first failure, leaving its code in opened. The fault tests rely on this to see which
    // code came back from a refused step.
    explicit Duplication(UINT index = 0)
    {
        Ref<IDXGIFactory1> factory;
        if ((opened = CreateDXGIFactory1(IID_IDXGIFactory1, factory.outVoid())) != S_OK)
            return;
        if ((opened = factory->EnumAdapters1(0, adapter.out())) != S_OK)
            return;
        if ((opened = adapter->EnumOutputs(index, output.out())) != S_OK)
            return;
        // Direct3D 11 accepts an explicit adapter only together with D3D_DRIVER_TYPE_UNKNOWN.
        // Naming the adapter also ties the device to the one that owns the output, as
        // DuplicateOutput requires.
        if ((opened = D3D11CreateDevice(adapter.get(), D3D_DRIVER_TYPE_UNKNOWN, nullptr, 0, nullptr, 0,
                                        D3D11_SDK_VERSION, device.out(), nullptr, context.out())) != S_OK)
            return;
        // DuplicateOutput belongs to IDXGIOutput1, while EnumOutputs gives the older interface,
        // hence the query.
        if ((opened = output->QueryInterface(IID_IDXGIOutput1, output1.outVoid())) != S_OK)
            return;
        opened = output1->DuplicateOutput(device.get(), duplication.out());
    }
};

// What one acquisition brought. The resource reference outlives ReleaseFrame: it lasts until the
// Frame is destroyed, reset or acquired into again, and several tests depend on whether an image
// is still held that way.
struct Frame {
    HRESULT result = E_FAIL;
    DXGI_OUTDUPL_FRAME_INFO info{};
    Ref<IDXGIResource> resource;
    std::vector<RECT> dirty;
    std::vector<DXGI_OUTDUPL_MOVE_RECT> moves;
};

// Acquires a frame and reads its rectangles, and releases the frame again.
void acquire(Duplication &d, Frame &f, UINT timeout = kWaitCeilingMs)
{
    // Reusing a Frame lets go of its previous image before the call is made. When the call does
    // not give S_OK, the rectangles of the earlier acquisition stay in the vectors, so look at
    // result first.
    f.result = d.duplication->AcquireNextFrame(timeout, &f.info, f.resource.out());
    // After S_OK the frame is still held when this function returns, and the caller has to call
    // ReleaseFrame before acquiring again; after a time-out there is nothing to release.
    if (f.result != S_OK)
        return;
    UINT need = 0;
    // Asking with no buffer yields the size in bytes: DXGI_ERROR_MORE_DATA when there is something
    // to fetch, S_OK when the list is empty.
    HRESULT sized = d.duplication->GetFrameMoveRects(0, nullptr, &need);
    EXPECT_EQ(sized, need ? DXGI_ERROR_MORE_DATA : S_OK);
    // The size is in bytes, not in entries: two moves of 24 bytes answer 48, which makes two
    // elements.
    f.moves.resize(need / sizeof(DXGI_OUTDUPL_MOVE_RECT));
    // The size goes in by value and comes back through the pointer, so one variable can do both.
    // With an empty list this is a call for zero bytes that still has to succeed.
    EXPECT_EQ(d.duplication->GetFrameMoveRects(need, f.moves.data(), &need), S_OK);
    sized = d.duplication->GetFrameDirtyRects(0, nullptr, &need);
    EXPECT_EQ(sized, need ? DXGI_ERROR_MORE_DATA : S_OK);
    f.dirty.resize(need / sizeof(RECT));
    EXPECT_EQ(d.duplication->GetFrameDirtyRects(need, f.dirty.data(), &need), S_OK);
}

// A description of the same size and format that the CPU can read. The desktop image cannot be
// mapped itself, so it has to be copied into such a texture first.
D3D11_TEXTURE2D_DESC stagingLike(ID3D11Texture2D *texture)
{
    D3D11_TEXTURE2D_DESC desc{};
    texture->GetDesc(&desc);
    // A staging texture may be mapped for reading but not bound to the pipeline, so the bind flags
    // taken over from the source have to be cleared.
    desc.Usage = D3D11_USAGE_STAGING;
    desc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
    desc.BindFlags = 0;
    return desc;
}

// The frame's image through a staging texture and Map, tightly packed, in the panel's orientation.
std::vector<uint8_t> readBack(Duplication &d, IDXGIResource *resource, int bpp, const D3D11_BOX *box = nullptr)
{
    Ref<ID3D11Texture2D> texture;
    // These checks are EXPECT and not ASSERT because gtest's ASSERT macros return without a value,
    // which a function returning a vector cannot do.
    EXPECT_EQ(resource->QueryInterface(IID_ID3D11Texture2D, texture.outVoid()), S_OK);
    const D3D11_TEXTURE2D_DESC desc = stagingLike(texture.get());
    Ref<ID3D11Texture2D> staging;
    EXPECT_EQ(d.device->CreateTexture2D(&desc, nullptr, staging.out()), S_OK);
    // The part lands at its own place in the staging texture, not at the origin, so the result can
    // be compared with the whole picture at equal offsets. What lies outside the box is left as
    // the texture was created.
    if (box)
        d.context->CopySubresourceRegion(staging.get(), 0, box->left, box->top, 0, texture.get(), 0, box);
    else
        d.context->CopyResource(staging.get(), texture.get());
    D3D11_MAPPED_SUBRESOURCE mapped{};
    EXPECT_EQ(d.context->Map(staging.get(), 0, D3D11_MAP_READ, 0, &mapped), S_OK);
    // The pitch has to be strictly larger than the packed row. An upright row already fills 256
    // bytes, so with the next check it must be 512 or more; a 192-byte row of a turned panel needs
    // at least 256. A reader that ignored RowPitch would thus give a skewed picture.
    EXPECT_GT(mapped.RowPitch, desc.Width * UINT(bpp));
    EXPECT_EQ(mapped.RowPitch % 256, 0u);
    std::vector<uint8_t> bytes(size_t(desc.Width) * desc.Height * bpp);
    // Copied row by row to drop the padding, and before Unmap, after which the mapped pointer is
    // no longer valid.
    for (UINT y = 0; y < desc.Height; ++y)
        std::memcpy(bytes.data() + size_t(y) * desc.Width * bpp,
                    static_cast<uint8_t *>(mapped.pData) + size_t(y) * mapped.RowPitch, size_t(desc.Width) * bpp);
    d.context->Unmap(staging.get(), 0);
    return bytes;
}

// The panel's image turned upright by the capture side's own rectangle mapping, pixel by pixel.
std::vector<uint8_t> upright(const std::vector<uint8_t> &panelBytes, int rotation, int bpp)
{
    // Rotations 2 and 4 are quarter turns, for which the panel's image is H wide and W high; 3 is
    // a half turn and keeps the sides.
    const bool turned = rotation == 2 || rotation == 4;
    const int pw = turned ? H : W;
    const int ph = turned ? W : H;
    std::vector<uint8_t> out(panelBytes.size());
    for (int py = 0; py < ph; ++py)
        for (int px = 0; px < pw; ++px) {
            // Each pixel is mapped as a rectangle of one by one, whose top left corner is its
            // upright place. For rotation 2 the panel's pixel (0, 0) goes to (0, 47), byte offset
            // 47 * 64 * 4 = 12032 at 4 bytes a pixel.
            const RECT u = uprightRect(rotation, {px, py, px + 1, py + 1});
            std::memcpy(out.data() + (size_t(u.top) * W + u.left) * bpp,
                        panelBytes.data() + (size_t(py) * pw + px) * bpp, bpp);
        }
    return out;
}

} // namespace

// For each rotation, takes the opening frame and then one present with two dirty rectangles and a
// move. What the duplication reports is turned back by uprightRect and upright, so the
// expectations can be written once in desktop coordinates.
TEST(Duplication, PresentsArriveWithTheirRectanglesInThePanelsOrientation)
{
    for (int rotation = 1; rotation <= 4; ++rotation) {
        SCOPED_TRACE(rotation);
        ScopedMachine machine;
        machine.setMonitors(Json::array({panel(rotation)}), {picture(1)});
        Duplication d;
        ASSERT_EQ(d.opened, S_OK);
        DXGI_OUTDUPL_DESC desc{};
        d.duplication->GetDesc(&desc);
        EXPECT_EQ(desc.Rotation, DXGI_MODE_ROTATION(rotation));
        // The duplication describes the panel's own orientation, so a quarter turn reports the
        // short side as its width.
        EXPECT_EQ(int(desc.ModeDesc.Width), rotation == 2 || rotation == 4 ? H : W);
        {
            // The inner scope lets go of the first image before the next present is taken.
            Frame first;
            acquire(d, first);
            ASSERT_EQ(first.result, S_OK);
            EXPECT_EQ(first.info.AccumulatedFrames, 1u);
            ASSERT_EQ(first.dirty.size(), 1u);
            EXPECT_EQ(uprightRect(rotation, first.dirty[0]), (RECT{0, 0, W, H}));
            EXPECT_EQ(upright(readBack(d, first.resource.get(), 4), rotation, 4), picture(1));
            ASSERT_EQ(d.duplication->ReleaseFrame(), S_OK);
        }
        const std::vector<RECT> dirty = {{2, 3, 10, 12}, {20, 5, 30, 40}};
        // The third rectangle is where the move lands. It is filled from picture 2 at that very
        // place, not with the pixels at the move's source, so the comparison below fails if the
        // image were made by copying the source.
        const std::vector<uint8_t> shown = patched(picture(1), picture(2), {dirty[0], dirty[1], {40, 8, 56, 20}});
        // A move is written as source x and y followed by the destination's left, top, right and
        // bottom: here a block of 16 by 12 from (0, 0) to (40, 8).
        machine.present(0, shown, Json::array({{2, 3, 10, 12}, {20, 5, 30, 40}}), Json::array({{0, 0, 40, 8, 56, 20}}));
        Frame f;
        acquire(d, f);
        ASSERT_EQ(f.result, S_OK);
        EXPECT_NE(f.info.LastPresentTime.QuadPart, 0);
        EXPECT_EQ(f.info.AccumulatedFrames, 1u);
        // Two RECTs of 16 bytes and one move of 24 come to 56.
        EXPECT_EQ(f.info.TotalMetadataBufferSize, 2 * 16u + 24u);
        ASSERT_EQ(f.dirty.size(), 2u);
        for (size_t i = 0; i < dirty.size(); ++i)
            EXPECT_EQ(uprightRect(rotation, f.dirty[i]), dirty[i]);
        ASSERT_EQ(f.moves.size(), 1u);
        EXPECT_EQ(uprightRect(rotation, f.moves[0].DestinationRect), (RECT{40, 8, 56, 20}));
        const RECT &to = f.moves[0].DestinationRect;
        // A source is given as a point only, and which corner that is upright depends on the
        // rotation, so the full rectangle is rebuilt from the destination's size before turning
        // it. For rotation 2 the destination is {28,40,40,56} and the source point (36, 0), giving
        // {36,0,48,16}, which turns back to {0,0,16,12}.
        const RECT from{f.moves[0].SourcePoint.x, f.moves[0].SourcePoint.y,
                        f.moves[0].SourcePoint.x + (to.right - to.left), f.moves[0].SourcePoint.y + (to.bottom - to.top)};
        EXPECT_EQ(uprightRect(rotation, from), (RECT{0, 0, 16, 12}));
        EXPECT_EQ(upright(readBack(d, f.resource.get(), 4), rotation, 4), shown);
        EXPECT_EQ(d.duplication->ReleaseFrame(), S_OK);
    }
}

// Two presents before the first acquisition arrive as one frame, and a later pointer move arrives
// as a frame without a present. The monitor is idle so that its opening picture does not add to
// the count.
TEST(Duplication, PresentsBeforeOneAcquisitionAccumulateAndAPointerMoveAloneHasNoPresentTime)
{
    ScopedMachine machine;
    machine.setMonitors(Json::array({panel(1, 87, true)}), {picture(1)});
    Duplication d;
    ASSERT_EQ(d.opened, S_OK);
    machine.present(0, picture(2), Json::array({{0, 0, 4, 4}}));
    machine.present(0, picture(3), Json::array({{8, 8, 12, 12}}), Json::array({{0, 0, 20, 20, 24, 24}}));
    {
        Frame f;
        acquire(d, f);
        ASSERT_EQ(f.result, S_OK);
        EXPECT_EQ(f.info.AccumulatedFrames, 2u);
        // Once presents are merged the move is no longer listed as one. The four dirty rectangles
        // are the one of each present and two more on account of the move.
        EXPECT_TRUE(f.moves.empty());
        EXPECT_EQ(f.dirty.size(), 4u);
        EXPECT_EQ(readBack(d, f.resource.get(), 4), picture(3));
        EXPECT_EQ(d.duplication->ReleaseFrame(), S_OK);
    }
    // Only the pointer changes here, so the frame still carries a resource and a mouse time, but a
    // zero present time, no accumulated frames and no rectangles. Capture code can tell the two
    // kinds apart by LastPresentTime.
    machine.edit([](Json &m) { m["pointer"] = {{"x", 5}, {"y", 6}}; });
    Frame f;
    acquire(d, f);
    ASSERT_EQ(f.result, S_OK);
    EXPECT_TRUE(f.resource);
    EXPECT_EQ(f.info.LastPresentTime.QuadPart, 0);
    EXPECT_NE(f.info.LastMouseUpdateTime.QuadPart, 0);
    EXPECT_EQ(f.info.AccumulatedFrames, 0u);
    EXPECT_EQ(f.info.TotalMetadataBufferSize, 0u);
    EXPECT_EQ(f.info.PointerPosition.Position.x, 5);
    EXPECT_TRUE(f.info.PointerPosition.Visible);
    EXPECT_EQ(d.duplication->ReleaseFrame(), S_OK);
}

TEST(Duplication, AShortBufferAnswersMoreDataWithTheRequiredSize)
{
    ScopedMachine machine;
    machine.setMonitors(Json::array({panel(1, 87, true)}), {picture(1)});
    Duplication d;
    ASSERT_EQ(d.opened, S_OK);
    machine.present(0, picture(2), Json::array({{0, 0, 4, 4}, {5, 5, 6, 6}, {7, 7, 9, 9}}),
                    Json::array({{0, 0, 10, 10, 12, 12}, {1, 1, 20, 20, 22, 22}}));
    DXGI_OUTDUPL_FRAME_INFO info{};
    Ref<IDXGIResource> resource;
    ASSERT_EQ(d.duplication->AcquireNextFrame(kWaitCeilingMs, &info, resource.out()), S_OK);
    RECT dirty[3];
    UINT need = 0;
    // Room for two of three rectangles: the call refuses and reports 48 bytes. The frame stays
    // held, so the same question can be put again with a buffer that is large enough.
    EXPECT_EQ(d.duplication->GetFrameDirtyRects(2 * sizeof(RECT), dirty, &need), DXGI_ERROR_MORE_DATA);
    EXPECT_EQ(need, 3 * sizeof(RECT));
    EXPECT_EQ(d.duplication->GetFrameDirtyRects(need, dirty, &need), S_OK);
    EXPECT_EQ(dirty[2], (RECT{7, 7, 9, 9}));
    DXGI_OUTDUPL_MOVE_RECT moves[2];
    // The same for moves, where one entry of 24 bytes fits and 48 are needed. The retry also shows
    // that the order of the moves is kept, since the second one starts at x = 1.
    EXPECT_EQ(d.duplication->GetFrameMoveRects(24, moves, &need), DXGI_ERROR_MORE_DATA);
    EXPECT_EQ(need, 48u);
    EXPECT_EQ(d.duplication->GetFrameMoveRects(need, moves, &need), S_OK);
    EXPECT_EQ(moves[1].SourcePoint.x, 1);
    // Metadata counts both lists together: 48 bytes of dirty rectangles and 48 of moves, 96 in
    // all.
    EXPECT_EQ(info.TotalMetadataBufferSize, 3 * 16u + 2 * 24u);
    EXPECT_EQ(d.duplication->ReleaseFrame(), S_OK);
}

TEST(Duplication, AnIdleMonitorTimesOutAfterTheAskedTimeAndHandsOverOnlyAtTheNextPresent)
{
    ScopedMachine machine;
    machine.setMonitors(Json::array({panel(1, 87, true)}), {picture(1)});
    Duplication d;
    ASSERT_EQ(d.opened, S_OK);
    DXGI_OUTDUPL_FRAME_INFO info{};
    Ref<IDXGIResource> resource;
    const auto start = std::chrono::steady_clock::now();
    // Nothing has been presented, so the call must use up its 150 milliseconds. A time-out hands
    // over no frame, which is why the next acquisition follows without a ReleaseFrame.
    EXPECT_EQ(d.duplication->AcquireNextFrame(150, &info, resource.out()), DXGI_ERROR_WAIT_TIMEOUT);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, std::chrono::milliseconds(150));
    // Only a limit taken in the wrong unit would come near: 150 seconds.
    EXPECT_LT(took, std::chrono::seconds(60));
    // The out parameter must stay null after a time-out, or the Ref would release an object it was
    // never given.
    EXPECT_FALSE(resource);
    machine.present(0, picture(2), Json::array({{0, 0, 1, 1}}));
    ASSERT_EQ(d.duplication->AcquireNextFrame(kWaitCeilingMs, &info, resource.out()), S_OK);
    EXPECT_EQ(info.AccumulatedFrames, 1u);
    EXPECT_EQ(d.duplication->ReleaseFrame(), S_OK);
}

// The wait sleeps until the machine changes, as Windows sleeps until its compositor has a frame: a
// present made while it sleeps, or just before, ends it. The minute is a ceiling only a lost wake-up
// reaches.
TEST(Duplication, APresentEndsAWaitThatBeganBeforeIt)
{
    ScopedMachine machine;
    machine.setMonitors(Json::array({panel(1, 87, true)}), {picture(1)});
    Duplication d;
    ASSERT_EQ(d.opened, S_OK);
    // The thread may present before the wait begins or during it; both orders have to end in S_OK,
    // so nothing here tries to fix the timing.
    std::thread presenter([&] { machine.present(0, picture(2), Json::array({{0, 0, 1, 1}})); });
    DXGI_OUTDUPL_FRAME_INFO info{};
    Ref<IDXGIResource> resource;
    // EXPECT rather than ASSERT: an early return would destroy a thread not yet joined, and that
    // ends the process through std::terminate.
    EXPECT_EQ(d.duplication->AcquireNextFrame(kWaitCeilingMs, &info, resource.out()), S_OK);
    presenter.join();
    EXPECT_EQ(info.AccumulatedFrames, 1u);
    EXPECT_EQ(d.duplication->ReleaseFrame(), S_OK);
}

// A machine found quiet is not looked at again until it is written: each write after the quiet look
// (a pointer move, an unplug, a present) ends the next wait with what it brought. The minute is a
// ceiling only a write left unseen reaches.
TEST(Duplication, WritesAfterAQuietLookAreSeenByTheNextWait)
{
    struct Case {
        const char *what;
        std::function<void(ScopedMachine &)> write;
        // What the wait after the write has to return; presented, the next member, tells whether
        // the frame's present time must be set.
        HRESULT answer;
        bool presented;
    } cases[] = {
        {"pointer move", [](ScopedMachine &m) { m.edit([](Json &j) { j["pointer"] = {{"x", 5}, {"y", 6}}; }); },
         S_OK, false},
        {"unplug", [](ScopedMachine &m) { m.edit([](Json &j) { j["monitors"][0]["attached"] = false; }); },
         DXGI_ERROR_ACCESS_LOST, false},
        {"present", [](ScopedMachine &m) { m.present(0, picture(2), Json::array({{0, 0, 1, 1}})); }, S_OK, true},
    };
    for (const Case &c : cases) {
        ScopedMachine machine;
        machine.setMonitors(Json::array({panel(1, 87, true)}), {picture(1)});
        Duplication d;
        ASSERT_EQ(d.opened, S_OK) << c.what;
        DXGI_OUTDUPL_FRAME_INFO info{};
        Ref<IDXGIResource> resource;
        // A zero time-out looks once and returns, which makes the machine count as quiet before
        // the write. Without this look the case would pass even if later writes went unnoticed.
        ASSERT_EQ(d.duplication->AcquireNextFrame(0, &info, resource.out()), DXGI_ERROR_WAIT_TIMEOUT) << c.what;
        c.write(machine);
        ASSERT_EQ(d.duplication->AcquireNextFrame(kWaitCeilingMs, &info, resource.out()), c.answer) << c.what;
        // A lost duplication hands over no frame, so there is nothing to inspect or release.
        if (c.answer != S_OK)
            continue;
        EXPECT_EQ(info.LastPresentTime.QuadPart != 0, c.presented) << c.what;
        EXPECT_EQ(d.duplication->ReleaseFrame(), S_OK) << c.what;
    }
}

// Reads the same frame first whole and then through a box, for a BGRA and an RGBA monitor. The
// texture is expected in BGRA for both.
TEST(Textures, CopiesAndMapGiveTheFramebufferAtAPaddedPitch)
{
    for (int format : {87, 28}) {
        SCOPED_TRACE(format);
        ScopedMachine machine;
        machine.setMonitors(Json::array({panel(1, format)}), {picture(4, format)});
        Duplication d;
        ASSERT_EQ(d.opened, S_OK);
        DXGI_OUTDUPL_FRAME_INFO info{};
        Ref<IDXGIResource> resource;
        ASSERT_EQ(d.duplication->AcquireNextFrame(kWaitCeilingMs, &info, resource.out()), S_OK);
        Ref<ID3D11Texture2D> texture;
        ASSERT_EQ(resource->QueryInterface(IID_ID3D11Texture2D, texture.outVoid()), S_OK);
        D3D11_TEXTURE2D_DESC desc{};
        texture->GetDesc(&desc);
        EXPECT_EQ(desc.Format, DXGI_FORMAT_B8G8R8A8_UNORM);
        // An RGBA monitor's bytes arrive with red and blue exchanged.
        std::vector<uint8_t> whole = picture(4, format);
        // The format test is part of the loop condition, so for 87 the loop ends at once and the
        // picture stays as it was made.
        for (size_t i = 0; format == 28 && i < whole.size(); i += 4)
            std::swap(whole[i], whole[i + 2]);
        EXPECT_EQ(readBack(d, resource.get(), 4), whole);
        // The order is left, top, front, right, bottom, back. This is x from 3 to 19 and y from 5
        // to 8, one layer deep; front and back have to span 0 to 1, since an empty box copies
        // nothing.
        const D3D11_BOX box{3, 5, 0, 20, 9, 1};
        const std::vector<uint8_t> part = readBack(d, resource.get(), 4, &box);
        // Inside the box the picture, outside it the staging texture's first contents.
        for (UINT y = 0; y < UINT(H); ++y) {
            for (UINT x = 0; x < UINT(W); ++x) {
                const size_t at = (size_t(y) * W + x) * 4;
                const bool inside = x >= box.left && x < box.right && y >= box.top && y < box.bottom;
                for (int i = 0; i < 4; ++i)
                    ASSERT_EQ(part[at + i], inside ? whole[at + i] : 0) << x << "," << y;
            }
        }
        EXPECT_EQ(d.duplication->ReleaseFrame(), S_OK);
    }
}

namespace {

// One pixel of a monitor in its own format, and the BGRA pixel Desktop Duplication makes of it.
struct DesktopPixel {
    const char *what;
    int format;
    // Exactly one pixel as the monitor stores it: 8 bytes in the half-float rows, 4 in the others.
    // The test repeats it W * H times, so a wrong length would shift the whole monitor.
    std::vector<uint8_t> pixel;
    std::array<uint8_t, 4> bgra;
};

// A half float's two bytes, lowest first.
std::vector<uint8_t> halves(std::initializer_list<uint16_t> values)
{
    // Half floats are stored little-endian, so 0x3400 becomes the bytes 0x00, 0x34.
    std::vector<uint8_t> bytes;
    for (uint16_t v : values) {
        bytes.push_back(uint8_t(v & 0xFF));
        bytes.push_back(uint8_t(v >> 8));
    }
    return bytes;
}

} // namespace

// DuplicateOutput always hands out 8-bit BGRA: a half-float (scRGB) monitor is clamped to [0, 1],
// sRGB-encoded and made opaque, an RGBA one has red and blue exchanged. Each case fills the whole
// monitor with its pixel; the rotated rows check the conversion comes before the panel's turn.
TEST(Duplication, HandsOutBgraWhateverTheMonitorsFormat)
{
    // Halves: 0.25 0x3400, 1.0 0x3C00, 2.5 0x4100, -0.25 0xB400, NaN 0x7E00, infinity 0x7C00,
    // 0.001 0x1419 (below the sRGB curve's linear knee: 0.001 * 12.92 * 255 = 3.3).
    const DesktopPixel cases[] = {
        {"blue, a quarter of green's light, no red", 10, halves({0x0000, 0x3400, 0x3C00, 0x3C00}), {255, 137, 0, 255}},
        {"brighter than white is white", 10, halves({0x4100, 0x7C00, 0x3C00, 0x0000}), {255, 255, 255, 255}},
        {"negative, not a number and faint", 10, halves({0xB400, 0x7E00, 0x1419, 0x3400}), {3, 0, 0, 255}},
        {"RGBA", 28, {10, 20, 30, 40}, {30, 20, 10, 40}},
        {"RGBA in sRGB", 29, {200, 100, 50, 255}, {50, 100, 200, 255}},
        {"BGRA", 87, {1, 2, 3, 4}, {1, 2, 3, 4}},
    };
    // In the first row red is 0, green 0.25 and blue 1.0. The sRGB curve takes 0.25 to about
    // 0.537, times 255 is 137, and in BGRA order this gives 255, 137, 0. Alpha is 255 in the
    // half-float rows whatever was stored, while the 8-bit rows keep theirs, such as 40.
    for (const DesktopPixel &c : cases) {
        for (int rotation : {1, 2}) {
            SCOPED_TRACE(std::string(c.what) + " rotation " + std::to_string(rotation));
            ScopedMachine machine;
            std::vector<uint8_t> monitor;
            for (int i = 0; i < W * H; ++i)
                monitor.insert(monitor.end(), c.pixel.begin(), c.pixel.end());
            machine.setMonitors(Json::array({panel(rotation, c.format)}), {monitor});
            Duplication d;
            ASSERT_EQ(d.opened, S_OK);
            DXGI_OUTDUPL_DESC duplicated{};
            d.duplication->GetDesc(&duplicated);
            // The duplication's description still names the monitor's own format; the texture
            // checked below is BGRA all the same. Code that picks its conversion has to go by the
            // texture.
            EXPECT_EQ(duplicated.ModeDesc.Format, DXGI_FORMAT(c.format));
            Frame f;
            acquire(d, f);
            ASSERT_EQ(f.result, S_OK);
            Ref<ID3D11Texture2D> texture;
            ASSERT_EQ(f.resource->QueryInterface(IID_ID3D11Texture2D, texture.outVoid()), S_OK);
            D3D11_TEXTURE2D_DESC desc{};
            texture->GetDesc(&desc);
            EXPECT_EQ(desc.Format, DXGI_FORMAT_B8G8R8A8_UNORM);
            EXPECT_EQ(desc.Width, UINT(rotation == 2 ? H : W));
            const std::vector<uint8_t> bytes = readBack(d, f.resource.get(), 4);
            ASSERT_EQ(bytes.size(), size_t(W) * H * 4);
            // Counts pixels that differ and checks once, so that a wrong conversion gives one
            // message with the first pixel instead of 3072 failures.
            size_t wrong = 0;
            for (size_t i = 0; i < bytes.size(); i += 4)
                wrong += !std::equal(c.bgra.begin(), c.bgra.end(), bytes.begin() + long(i));
            EXPECT_EQ(wrong, 0u) << int(bytes[0]) << "," << int(bytes[1]) << "," << int(bytes[2]) << ","
                                 << int(bytes[3]);
            EXPECT_EQ(d.duplication->ReleaseFrame(), S_OK);
        }
    }
}

// A turned RGBA monitor: each pixel converted lands where the panel's orientation puts it.
TEST(Duplication, ATurnedRgbaMonitorIsConvertedPixelForPixel)
{
    // The expected picture is built upright, by exchanging red and blue in the source. Comparing
    // it with the image turned back checks the conversion and the placing of the pixels together,
    // which the single-colour cases above cannot do.
    std::vector<uint8_t> bgra = picture(5, 28);
    for (size_t i = 0; i < bgra.size(); i += 4)
        std::swap(bgra[i], bgra[i + 2]);
    for (int rotation : {2, 3, 4}) {
        SCOPED_TRACE(rotation);
        ScopedMachine machine;
        machine.setMonitors(Json::array({panel(rotation, 28)}), {picture(5, 28)});
        Duplication d;
        ASSERT_EQ(d.opened, S_OK);
        Frame f;
        acquire(d, f);
        ASSERT_EQ(f.result, S_OK);
        EXPECT_EQ(upright(readBack(d, f.resource.get(), 4), rotation, 4), bgra);
        EXPECT_EQ(d.duplication->ReleaseFrame(), S_OK);
    }
}

TEST(Duplication, AResizeARotationAMoveOrAnUnplugLosesItAndAFreshOneWorks)
{
    // One case for each way the monitor can change under an open duplication: size, position,
    // rotation and attachment. Each starts from a new machine, so the changes do not add up.
    const std::function<void(Json &)> changes[] = {
        [](Json &m) { m["monitors"][0]["width"] = W + 16; },
        [](Json &m) { m["monitors"][0]["x"] = -W; },
        [](Json &m) { m["monitors"][0]["rotation"] = 2; },
        [](Json &m) { m["monitors"][0]["attached"] = false; },
    };
    for (const auto &change : changes) {
        ScopedMachine machine;
        machine.setMonitors(Json::array({panel()}), {picture(1)});
        Duplication d;
        ASSERT_EQ(d.opened, S_OK);
        machine.edit(change);
        DXGI_OUTDUPL_FRAME_INFO info{};
        Ref<IDXGIResource> resource;
        EXPECT_EQ(d.duplication->AcquireNextFrame(kWaitCeilingMs, &info, resource.out()), DXGI_ERROR_ACCESS_LOST);
        // Plugs the monitor back in so that the last case can open a new duplication; for the
        // other three this changes nothing.
        machine.edit([](Json &m) { m["monitors"][0]["attached"] = true; });
        // Loss is final: the old duplication keeps answering ACCESS_LOST although the monitor is
        // there again. The capture has to open a new one, as fresh does.
        EXPECT_EQ(d.duplication->AcquireNextFrame(kWaitCeilingMs, &info, resource.out()), DXGI_ERROR_ACCESS_LOST);
        Duplication fresh;
        ASSERT_EQ(fresh.opened, S_OK);
        EXPECT_EQ(fresh.duplication->AcquireNextFrame(kWaitCeilingMs, &info, resource.out()), S_OK);
        EXPECT_EQ(fresh.duplication->ReleaseFrame(), S_OK);
    }
}

TEST(Duplication, AHeldFrameMustBeReleasedOnceBeforeTheNext)
{
    ScopedMachine machine;
    machine.setMonitors(Json::array({panel()}), {picture(1)});
    Duplication d;
    ASSERT_EQ(d.opened, S_OK);
    DXGI_OUTDUPL_FRAME_INFO info{};
    Ref<IDXGIResource> resource;
    UINT need = 0;
    // Without a held frame both the rectangle query and ReleaseFrame are refused.
    EXPECT_EQ(d.duplication->GetFrameDirtyRects(0, nullptr, &need), DXGI_ERROR_INVALID_CALL);
    EXPECT_EQ(d.duplication->ReleaseFrame(), DXGI_ERROR_INVALID_CALL);
    ASSERT_EQ(d.duplication->AcquireNextFrame(kWaitCeilingMs, &info, resource.out()), S_OK);
    // A second Ref, because out() on the first would let go of the held frame's image before the
    // call.
    Ref<IDXGIResource> second;
    // The call has to be refused for the frame still held, not wait and time out, and the first
    // frame must remain releasable afterwards.
    EXPECT_EQ(d.duplication->AcquireNextFrame(10, &info, second.out()), DXGI_ERROR_INVALID_CALL);
    EXPECT_EQ(d.duplication->ReleaseFrame(), S_OK);
    EXPECT_EQ(d.duplication->ReleaseFrame(), DXGI_ERROR_INVALID_CALL);
}

// Uses raw pointers and detach where the count matters, because the number Release returns is what
// is being checked and Ref discards it. The order of the releases is part of the test: each
// expected number counts the references left at that moment.
TEST(Lifetimes, EveryObjectIsFreedWithItsLastReference)
{
    ScopedMachine machine;
    machine.setMonitors(Json::array({panel()}), {picture(1)});
    Duplication d;
    ASSERT_EQ(d.opened, S_OK);
    DXGI_OUTDUPL_FRAME_INFO info{};
    IDXGIResource *resource = nullptr;
    ASSERT_EQ(d.duplication->AcquireNextFrame(kWaitCeilingMs, &info, &resource), S_OK);
    ID3D11Texture2D *texture = nullptr;
    ASSERT_EQ(resource->QueryInterface(IID_ID3D11Texture2D, reinterpret_cast<void **>(&texture)), S_OK);
    EXPECT_EQ(resource->Release(), 2u); // the texture's own reference and the duplication's
    EXPECT_EQ(d.duplication->ReleaseFrame(), S_OK);
    // One reference remains after ReleaseFrame and after the test's own: the duplication keeps the
    // image so that it can be rewritten for the next frame.
    EXPECT_EQ(texture->Release(), 1u);
    EXPECT_EQ(d.duplication.detach()->Release(), 0u);
    ID3D11Device *device = d.device.detach();
    IDXGIDevice *dxgiDevice = nullptr;
    ASSERT_EQ(device->QueryInterface(IID_IDXGIDevice, reinterpret_cast<void **>(&dxgiDevice)), S_OK);
    IDXGIAdapter *adapter = nullptr;
    ASSERT_EQ(dxgiDevice->GetAdapter(&adapter), S_OK);
    // The fixture still holds its own adapter, yet the count falls to zero, so GetAdapter is
    // expected to give an object of its own with a single reference.
    EXPECT_EQ(adapter->Release(), 0u);
    // The IDXGIDevice is the same object as the device and shares its count, so the device's
    // reference is the one left.
    EXPECT_EQ(dxgiDevice->Release(), 1u);
    // The context is still held here, so a zero means that it does not count as a reference to the
    // device.
    EXPECT_EQ(device->Release(), 0u);
    EXPECT_EQ(d.context.detach()->Release(), 0u);
}

TEST(Enumeration, AdaptersAndOutputsEndInNotFoundAndOutputsDescribeTheirMonitors)
{
    // Its right edge is -1280 + 1280 = 0, where the primary monitor begins; negative desktop
    // coordinates have to come through unchanged.
    Json left = ScopedMachine::monitor("\\\\.\\DISPLAY1", -1280, 0, 1280, 1024);
    Json primary = ScopedMachine::monitor("\\\\.\\DISPLAY2", 0, 0, 1920, 1080);
    primary["primary"] = true;
    // A quarter turn on the primary must not swap the sides in DesktopCoordinates, which stay 1920
    // by 1080.
    primary["rotation"] = 2;
    Json detached = ScopedMachine::monitor("\\\\.\\DISPLAY3", 1920, 0, 800, 600);
    detached["attached"] = false;
    ScopedMachine machine(winshim::dumpJson(Json{{"monitors", {left, primary, detached}}}));
    Ref<IDXGIFactory1> factory;
    ASSERT_EQ(CreateDXGIFactory1(IID_IDXGIFactory1, factory.outVoid()), S_OK);
    Ref<IDXGIAdapter1> adapter;
    // There is one adapter, so index 1 already ends the enumeration. With three monitors the
    // outputs end at index 3, the detached one included: it is listed with AttachedToDesktop false
    // instead of being skipped.
    EXPECT_EQ(factory->EnumAdapters1(1, adapter.out()), DXGI_ERROR_NOT_FOUND);
    ASSERT_EQ(factory->EnumAdapters1(0, adapter.out()), S_OK);
    struct Expected {
        const char16_t *name;
        RECT rect;
        BOOL attached;
    } expected[] = {{u"\\\\.\\DISPLAY1", {-1280, 0, 0, 1024}, TRUE},
                    {u"\\\\.\\DISPLAY2", {0, 0, 1920, 1080}, TRUE},
                    {u"\\\\.\\DISPLAY3", {1920, 0, 2720, 600}, FALSE}};
    for (UINT i = 0; i < 3; ++i) {
        Ref<IDXGIOutput> output;
        ASSERT_EQ(adapter->EnumOutputs(i, output.out()), S_OK);
        DXGI_OUTPUT_DESC desc{};
        ASSERT_EQ(output->GetDesc(&desc), S_OK);
        EXPECT_EQ(WString(desc.DeviceName), WString(expected[i].name));
        EXPECT_EQ(desc.DesktopCoordinates, expected[i].rect);
        EXPECT_EQ(desc.AttachedToDesktop, expected[i].attached);
    }
    Ref<IDXGIOutput> none;
    EXPECT_EQ(adapter->EnumOutputs(3, none.out()), DXGI_ERROR_NOT_FOUND);
    Ref<ID3D11Device> first;
    Ref<ID3D11Device> second;
    D3D_FEATURE_LEVEL level{};
    // The two valid ways to ask for a device: no adapter with the hardware type, or a named
    // adapter with the unknown type. Outputs that the caller does not want may be null.
    ASSERT_EQ(D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, nullptr, 0, D3D11_SDK_VERSION,
                                first.out(), &level, nullptr),
              S_OK);
    ASSERT_EQ(D3D11CreateDevice(adapter.get(), D3D_DRIVER_TYPE_UNKNOWN, nullptr, 0, nullptr, 0, D3D11_SDK_VERSION,
                                second.out(), nullptr, nullptr),
              S_OK);
    EXPECT_NE(first.get(), second.get());
    EXPECT_EQ(first->GetFeatureLevel(), level);
    EXPECT_GE(level, D3D_FEATURE_LEVEL_11_0);
}

// Each case refuses a different step of opening a duplication, and the fixture's opened has to
// carry exactly that step's code.
TEST(Faults, EachCallTakesItsFaultFromThePlan)
{
    struct Case {
        const char *api;
        Json entry;
        HRESULT expected;
    } cases[] = {
        {"DuplicateOutput", {{"result", E_ACCESSDENIED}}, E_ACCESSDENIED},
        {"D3D11CreateDevice", {{"result", E_FAIL}}, E_FAIL},
        {"IDXGIOutput1", {{"result", E_NOINTERFACE}}, E_NOINTERFACE},
        {"CreateDXGIFactory1", Json::object(), E_FAIL},
    };
    for (const Case &c : cases) {
        ScopedMachine machine;
        machine.setMonitors(Json::array({panel()}), {picture(1)});
        // The plan has to be set before the Duplication is built, as its constructor makes the
        // calls under test.
        machine.setFault(c.api, c.entry);
        Duplication d;
        EXPECT_EQ(d.opened, c.expected) << c.api;
    }
}

TEST(Faults, LostOnceTexturesRefusedAndMapsFailedAsThePlanSays)
{
    ScopedMachine machine;
    machine.setMonitors(Json::array({panel()}), {picture(1)});
    Duplication d;
    ASSERT_EQ(d.opened, S_OK);
    // times limits the fault to a single call, so later calls show how the objects behave after
    // it.
    machine.setFault("AcquireNextFrame", {{"result", DXGI_ERROR_ACCESS_LOST}, {"times", 1}});
    DXGI_OUTDUPL_FRAME_INFO info{};
    Ref<IDXGIResource> resource;
    EXPECT_EQ(d.duplication->AcquireNextFrame(kWaitCeilingMs, &info, resource.out()), DXGI_ERROR_ACCESS_LOST);
    // The planned fault is used up by now; this second loss comes from the duplication itself,
    // which stays lost once it has reported it.
    EXPECT_EQ(d.duplication->AcquireNextFrame(kWaitCeilingMs, &info, resource.out()), DXGI_ERROR_ACCESS_LOST);
    Duplication fresh;
    ASSERT_EQ(fresh.duplication->AcquireNextFrame(kWaitCeilingMs, &info, resource.out()), S_OK);

    Ref<ID3D11Texture2D> texture;
    ASSERT_EQ(resource->QueryInterface(IID_ID3D11Texture2D, texture.outVoid()), S_OK);
    const D3D11_TEXTURE2D_DESC desc = stagingLike(texture.get());
    machine.setFault("CreateTexture2D", {{"result", E_OUTOFMEMORY}, {"times", 1}});
    Ref<ID3D11Texture2D> staging;
    // A refused texture leaves the out pointer null, and the same request succeeds on the next
    // try, as does the Map further down.
    EXPECT_EQ(fresh.device->CreateTexture2D(&desc, nullptr, staging.out()), E_OUTOFMEMORY);
    EXPECT_FALSE(staging);
    ASSERT_EQ(fresh.device->CreateTexture2D(&desc, nullptr, staging.out()), S_OK);
    machine.setFault("Map", {{"result", DXGI_ERROR_DEVICE_REMOVED}, {"times", 1}});
    D3D11_MAPPED_SUBRESOURCE mapped{};
    EXPECT_EQ(fresh.context->Map(staging.get(), 0, D3D11_MAP_READ, 0, &mapped), DXGI_ERROR_DEVICE_REMOVED);
    EXPECT_EQ(fresh.context->Map(staging.get(), 0, D3D11_MAP_READ, 0, &mapped), S_OK);
    fresh.context->Unmap(staging.get(), 0);
    // This is the desktop image itself, not the staging copy. It has no CPU access, so Map refuses
    // it with no fault planned.
    EXPECT_EQ(fresh.context->Map(texture.get(), 0, D3D11_MAP_READ, 0, &mapped), E_INVALIDARG);
    EXPECT_EQ(fresh.duplication->ReleaseFrame(), S_OK);
}

TEST(Faults, EitherModuleCanBeMissing)
{
    for (const char16_t *module : {u"dxgi.dll", u"d3d11.dll"}) {
        ScopedMachine machine;
        // Loads the module once without a fault, so that the null at the end can be put down to
        // the plan and not to a bad name.
        HMODULE loaded = LoadLibraryExW(module, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
        ASSERT_NE(loaded, nullptr);
        // Both names begin with d, so the second letter decides which export to look for.
        EXPECT_NE(GetProcAddress(loaded, module[0] == u'd' && module[1] == u'x' ? "CreateDXGIFactory1"
                                                                                 : "D3D11CreateDevice"),
                  nullptr);
        // Gives the first load back before the module is declared missing, so the test holds no
        // handle when it loads again.
        FreeLibrary(loaded);
        std::string name;
        // Narrowing character by character is enough because both names are plain ASCII.
        for (const char16_t *c = module; *c; ++c)
            name += char(*c);
        machine.setFault(name, {{"missing", true}});
        EXPECT_EQ(LoadLibraryExW(module, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32), nullptr);
    }
}

TEST(Observed, PresentsTakenAcquisitionsAndCopiesAreCountedPerMonitor)
{
    ScopedMachine machine;
    machine.setMonitors(Json::array({panel(1, 87, true)}), {picture(1)});
    Duplication d;
    ASSERT_EQ(d.opened, S_OK);
    machine.present(0, picture(2), Json::array({{0, 0, 1, 1}}));
    machine.present(0, picture(3), Json::array({{0, 0, 1, 1}}));
    Frame f;
    acquire(d, f);
    ASSERT_EQ(f.result, S_OK);
    // The picture is not needed; the call is here for its one CopyResource, which is the copy
    // counted below.
    readBack(d, f.resource.get(), 4);
    EXPECT_EQ(d.duplication->ReleaseFrame(), S_OK);
    const Json counts = machine.observed()["monitors"]["\\\\.\\DISPLAY1"];
    // Presents and acquisitions are counted apart: two presents before one acquisition give 2 and
    // 1.
    EXPECT_EQ(winshim::intOf(counts["presentsTaken"]), 2);
    EXPECT_EQ(winshim::intOf(counts["acquisitions"]), 1);
    EXPECT_EQ(winshim::intOf(counts["copies"]), 1);
}

// A test steps the machine's stamp once its changes are made; the duplication logs that stamp as caught
// up only at its second time-out after a look at it, when the capture has had the frame before and
// gone round once more.
TEST(Observed, ADuplicationIsCaughtUpAtItsSecondTimeOutAfterTheStamp)
{
    ScopedMachine machine;
    machine.setMonitors(Json::array({panel(1, 87, true)}), {picture(1)});
    Duplication d;
    ASSERT_EQ(d.opened, S_OK);
    // Reads the observed state anew on every call, since the log grows as the test goes on.
    const auto caughtUp = [&] { return machine.observed()["caughtUp"]; };
    machine.present(0, picture(2), Json::array({{0, 0, 1, 1}}));
    // The stamp follows the present, so both are there when the first frame is acquired.
    machine.edit([](Json &m) { m["stamp"] = 1; });
    Frame f;
    acquire(d, f);
    ASSERT_EQ(f.result, S_OK);
    EXPECT_EQ(d.duplication->ReleaseFrame(), S_OK);
    Frame idle;
    // First time-out: the capture has taken the frame but may not have finished with it, so
    // nothing may be logged yet. The second one, below, brings the entry.
    acquire(d, idle, 10);
    EXPECT_EQ(idle.result, DXGI_ERROR_WAIT_TIMEOUT);
    EXPECT_TRUE(winshim::elements(caughtUp()).empty()) << caughtUp().dump();
    acquire(d, idle, 10);
    EXPECT_EQ(idle.result, DXGI_ERROR_WAIT_TIMEOUT);
    EXPECT_EQ(caughtUp(), Json::array({{{"monitor", "\\\\.\\DISPLAY1"}, {"path", "dda"}, {"stamp", 1}}}));
    // A present after the stamp is no part of it; the next stamp is logged once its looks are done.
    machine.present(0, picture(3), Json::array({{0, 0, 1, 1}}));
    machine.edit([](Json &m) { m["stamp"] = 2; });
    // Three rounds are what the second stamp takes: one acquires the present and two time out. The
    // frame is released in the loop, or the following round would be refused as an invalid call.
    for (int i = 0; i < 3; ++i) {
        acquire(d, idle, 10);
        if (idle.result == S_OK) {
            EXPECT_EQ(d.duplication->ReleaseFrame(), S_OK);
        }
    }
    EXPECT_EQ(winshim::elements(caughtUp()).size(), 2u) << caughtUp().dump();
}

// As Windows' rectangles name every change, an image rewritten in place takes from the monitor only
// what the presents named (the dirty rectangles and where moves landed) and keeps the rest, also over presents
// that accumulated; a new image, made while the last one is still held, is the monitor's picture whole.
TEST(Duplication, AnImageRewrittenInPlaceTakesOnlyWhatThePresentsNamed)
{
    ScopedMachine machine;
    machine.setMonitors(Json::array({panel()}), {picture(1)});
    Duplication d;
    ASSERT_EQ(d.opened, S_OK);
    // Each frame's image is read back and let go of before the next, so that it is rewritten in place.
    const auto shownNext = [&](Frame &f) {
        acquire(d, f);
        EXPECT_EQ(f.result, S_OK);
        // A failed acquisition has no resource to read, so an empty vector is returned, which
        // makes the caller's comparison fail instead of crashing.
        const std::vector<uint8_t> bytes = f.result == S_OK ? readBack(d, f.resource.get(), 4) : std::vector<uint8_t>();
        EXPECT_EQ(d.duplication->ReleaseFrame(), S_OK);
        return bytes;
    };
    Frame first;
    EXPECT_EQ(shownNext(first), picture(1));
    // ReleaseFrame alone is not enough: while the test holds the resource the next frame gets a
    // new image, and the in-place path would not be tested.
    first.resource.reset();
    // The file also differs in a corner that no present names.
    const RECT dirty{3, 4, 20, 9}, landed{30, 20, 50, 40}, later{0, 40, 64, 48}, stray{50, 0, 64, 10};
    // Each file written carries picture 2 in the stray corner. None of the other rectangles touch
    // that corner, so it appears in the image only if more was read than the presents named.
    const auto file = [&](const std::vector<uint8_t> &shown) { return patched(shown, picture(2), {stray}); };
    machine.present(0, file(patched(picture(1), picture(3), {dirty})), Json::array({{3, 4, 20, 9}}));
    // The picture expected after both presents, without the stray corner. The first present's
    // rectangle must have survived the merging, and the place where the move landed shows the
    // file's pixels.
    const std::vector<uint8_t> shown = patched(picture(1), picture(3), {dirty, landed});
    machine.present(0, file(shown), Json::array(), Json::array({{0, 0, 30, 20, 50, 40}}));
    Frame second;
    EXPECT_EQ(shownNext(second), shown);
    EXPECT_EQ(second.info.AccumulatedFrames, 2u);
    second.resource.reset();
    machine.present(0, file(patched(shown, picture(4), {later})), Json::array({{0, 40, 64, 48}}));
    Frame third;
    EXPECT_EQ(shownNext(third), patched(shown, picture(4), {later}));
    // third still holds its image.
    machine.present(0, picture(5), Json::array({{0, 0, 1, 1}}));
    Frame fourth;
    // The present names a single pixel, yet all of picture 5 is expected: a new image has no
    // earlier contents to keep, so it is read whole.
    EXPECT_EQ(shownNext(fourth), picture(5));
    EXPECT_NE(fourth.resource.get(), third.resource.get());
    // Both images are let go, so that the next frame would again be rewritten in place if its
    // rectangles were known.
    third.resource.reset();
    fourth.resource.reset();
    // Presents the machine no longer keeps when the next frame is taken: their rectangles are not
    // known, so the whole picture is read and named.
    machine.present(0, patched(picture(5), picture(6), {dirty}), Json::array({{3, 4, 20, 9}}));
    machine.present(0, patched(picture(5), picture(6), {dirty, later}), Json::array({{0, 40, 64, 48}}));
    machine.present(0, picture(7), Json::array({{0, 0, 1, 1}}));
    machine.edit([](Json &m) {
        Json &presents = m["monitors"][0]["presents"];
        // Leaves just the last of the presents. The two before it had named other areas, and the
        // gap has to be noticed, since reading the one remaining pixel would leave an old picture
        // on show.
        presents.erase(presents.begin(), presents.end() - 1);
    });
    Frame fifth;
    EXPECT_EQ(shownNext(fifth), picture(7));
    // The rectangle still known comes first, followed by one for the whole monitor that stands in
    // for those lost.
    EXPECT_EQ(fifth.dirty, (std::vector<RECT>{{0, 0, 1, 1}, {0, 0, W, H}}));
}

// A monitor that showed the built-in picture, or another file, and is then pointed at a framebuffer
// file (as the black-box machine's present does) shows that file whole: what the image kept came
// from elsewhere.
TEST(Duplication, AnImageTakesANewFramebufferFileWhole)
{
    ScopedMachine machine;
    Json builtIn = panel();
    builtIn["framebuffer"] = "";
    machine.setMonitors(Json::array({builtIn}));
    Duplication d;
    ASSERT_EQ(d.opened, S_OK);
    // The first round goes from the built-in picture to a file, the second from that file to
    // another one.
    for (const char *file : {"panel.raw", "other.raw"}) {
        // In the first round this is the monitor's opening frame; in the second it comes from the
        // present made at the end of the first.
        Frame before;
        acquire(d, before);
        ASSERT_EQ(before.result, S_OK);
        ASSERT_EQ(d.duplication->ReleaseFrame(), S_OK);
        // Lets go of the image so that it could be rewritten in place. Otherwise a new image would
        // be read whole anyway and the test would prove nothing about the change of file.
        before.resource.reset();
        machine.edit([&](Json &m) { m["monitors"][0]["framebuffer"] = file; });
        const std::vector<uint8_t> shown = std::string(file) == "panel.raw" ? picture(2) : picture(3);
        machine.present(0, shown, Json::array({{3, 4, 20, 9}}));
        Frame after;
        acquire(d, after);
        ASSERT_EQ(after.result, S_OK);
        // The present names an area of just 17 by 5 pixels, so equality over the whole picture
        // shows that the rest was read from the new file too.
        EXPECT_EQ(readBack(d, after.resource.get(), 4), shown) << file;
        EXPECT_EQ(d.duplication->ReleaseFrame(), S_OK);
        // The next frame takes the rectangle that follows.
        machine.present(0, shown, Json::array({{0, 0, 1, 1}}));
    }
}

// A framebuffer file put in place of the one read before (renamed over it, of the same size) is the one
// the next present's rectangles are read from, not the one it replaced.
TEST(Duplication, AFramebufferRenamedOverTheLastIsReadFromThen)
{
    ScopedMachine machine;
    machine.setMonitors(Json::array({panel()}), {picture(1)});
    Duplication d;
    ASSERT_EQ(d.opened, S_OK);
    // The same rectangle twice, once to build and compare pictures and once as the machine's JSON;
    // the two have to be kept in step.
    const RECT dirty{3, 4, 20, 9};
    const Json rects = Json::array({{3, 4, 20, 9}});
    std::vector<uint8_t> shown = picture(1);
    // Round 1 takes the picture whole, round 2 the rows of a present written in place, and the later
    // rounds those of a file renamed over the last.
    for (int round = 1; round <= 4; ++round) {
        // Starts from the picture of the round before and changes only the named rectangle, so the
        // file and a correctly patched image stay equal everywhere.
        const std::vector<uint8_t> file = round == 1 ? shown : patched(shown, picture(round), {dirty});
        if (round == 2) {
            machine.present(0, file, rects);
        } else if (round > 2) {
            // The file is swapped inside the edit that also records the present, so the two belong
            // to one change of the machine.
            machine.edit([&](Json &m) {
                const std::string path = machine.folder() + "/panel.raw";
                // The stream is a temporary that closes at the end of this statement, so the file
                // is complete on disk before it is renamed.
                std::ofstream(path + ".new", std::ios::binary)
                    .write(reinterpret_cast<const char *>(file.data()), std::streamsize(file.size()));
                ASSERT_EQ(std::rename((path + ".new").c_str(), path.c_str()), 0);
                // The present is recorded by hand because the file was not written in place.
                // Rounds 3 and 4 use sequence 2 and 3, going on from the single present of round
                // 2.
                m["monitors"][0]["presents"].push_back(
                    Json{{"sequence", round - 1}, {"dirty", rects}, {"moves", Json::array()}});
            });
        }
        shown = file;
        Frame f;
        acquire(d, f);
        ASSERT_EQ(f.result, S_OK) << "round " << round;
        // Only the rectangle is read: the rest of the image is kept from the frame before.
        if (round > 1) {
            EXPECT_EQ(f.dirty, std::vector<RECT>{dirty}) << "round " << round;
        }
        EXPECT_EQ(readBack(d, f.resource.get(), 4), shown) << "round " << round;
        EXPECT_EQ(d.duplication->ReleaseFrame(), S_OK);
    }
}

// The desktop image is rewritten in place for the next frame only once nobody holds it any more; a
// short framebuffer file leaves the rest of the picture black.
TEST(Duplication, AHeldImageKeepsItsPictureAndAShortFileEndsInBlack)
{
    ScopedMachine machine;
    machine.setMonitors(Json::array({panel()}), {picture(1)});
    Duplication d;
    ASSERT_EQ(d.opened, S_OK);
    Frame first;
    acquire(d, first);
    ASSERT_EQ(first.result, S_OK);
    // Releases the frame but keeps first.resource, which is what stops the next present from being
    // written into this image.
    EXPECT_EQ(d.duplication->ReleaseFrame(), S_OK);
    machine.present(0, picture(2), Json::array({{0, 0, W, H}}));
    {
        Frame second;
        acquire(d, second);
        ASSERT_EQ(second.result, S_OK);
        // Both references are alive at this point, so different addresses prove that there are two
        // images, and the two read-backs prove that neither was disturbed.
        EXPECT_NE(second.resource.get(), first.resource.get());
        EXPECT_EQ(readBack(d, first.resource.get(), 4), picture(1));
        EXPECT_EQ(readBack(d, second.resource.get(), 4), picture(2));
        EXPECT_EQ(d.duplication->ReleaseFrame(), S_OK);
    }
    first.resource.reset();
    std::vector<uint8_t> shortPicture = picture(3);
    // 12288 / 2 + 10 = 6154 bytes: 24 full rows of 256 and 10 bytes of the next, so the file ends
    // in the middle of a pixel.
    shortPicture.resize(shortPicture.size() / 2 + 10);
    machine.present(0, shortPicture, Json::array({{0, 0, W, H}}));
    Frame third;
    acquire(d, third);
    ASSERT_EQ(third.result, S_OK);
    std::vector<uint8_t> want = shortPicture;
    // The missing bytes are expected as zeros, alpha included, and not as what the image showed
    // before.
    want.resize(picture(3).size(), 0);
    EXPECT_EQ(readBack(d, third.resource.get(), 4), want);
    EXPECT_EQ(d.duplication->ReleaseFrame(), S_OK);
}
