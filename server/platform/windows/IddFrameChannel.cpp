#include "server/platform/windows/IddFrameChannel.h"

#include "common/windows/VirtualDisplaySupport.h"
#include "server/base/Log.h"
#include "server/platform/windows/ComHelpers.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace Vymora {

namespace {

constexpr uint32_t frameProtocol = 2;
constexpr DWORD subscribeCode = 0x80002010u;
constexpr DWORD waitFrameCode = 0x80002014u;
constexpr size_t subscribeRequestSize = 80;
constexpr size_t subscribeReplySize = 544;
constexpr size_t waitRequestSize = 8;
constexpr size_t waitReplySize = 1056;
constexpr size_t maxSidLength = 68;
// The subscription reply holds four names of 64 UTF-16 units; a longer ring has unnamed slots.
constexpr size_t maxSlots = 4;
constexpr size_t nameUnits = 64;
constexpr size_t namesOffset = 32;
constexpr size_t rectsOffset = 32;
constexpr uint32_t maxRects = 64;
constexpr uint32_t flagSubscribeAgain = 1;
constexpr uint32_t flagWholeFrame = 2;
constexpr uint32_t flagNoFrame = 4;
// A frame handed over with key 1 is ready; this long is a driver that stopped mid-hand-over.
constexpr DWORD acquireTimeoutMs = 100;

uint32_t u32At(const uint8_t *bytes, size_t offset)
{
    return uint32_t(bytes[offset]) | uint32_t(bytes[offset + 1]) << 8 | uint32_t(bytes[offset + 2]) << 16
        | uint32_t(bytes[offset + 3]) << 24;
}

void putU32(uint8_t *bytes, size_t offset, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes[offset + size_t(i)] = uint8_t(value >> (8 * i));
}

// Slot i's texture name, read up to its NUL but never past its 64 units.
WString slotName(const std::vector<uint8_t> &reply, size_t i)
{
    WString name;
    const size_t start = namesOffset + i * nameUnits * 2;
    for (size_t unit = 0; unit < nameUnits; ++unit) {
        const char16_t c = char16_t(reply[start + 2 * unit] | reply[start + 2 * unit + 1] << 8);
        if (c == 0)
            break;
        name.push_back(c);
    }
    return name;
}

// The DXGI adapter with the given LUID, or null when DXGI lists none.
ComOwner<IDXGIAdapter1> adapterOf(const LUID &luid)
{
    ComOwner<IDXGIFactory1> factory;
    if (FAILED(CreateDXGIFactory1(IID_IDXGIFactory1, reinterpret_cast<void **>(factory.out()))) || !factory)
        return {};
    ComOwner<IDXGIAdapter1> adapter;
    for (UINT i = 0; SUCCEEDED(factory->EnumAdapters1(i, adapter.out())) && adapter; ++i) {
        DXGI_ADAPTER_DESC1 desc{};
        if (SUCCEEDED(adapter->GetDesc1(&desc)) && desc.AdapterLuid.LowPart == luid.LowPart
            && desc.AdapterLuid.HighPart == luid.HighPart)
            return adapter;
    }
    return {};
}

} // namespace

IddFrameChannel::IddFrameChannel() : waitReply_(waitReplySize, 0) {}

IddFrameChannel::~IddFrameChannel()
{
    close();
}

bool IddFrameChannel::open()
{
    if (device_)
        return true;
    const WString path = presentDriverInterface();
    if (path.empty())
        return false;
    HandleOwner handle(CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                   FILE_FLAG_OVERLAPPED | FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!handle) {
        logErr("cannot open the virtual display driver for frames: %lu", static_cast<unsigned long>(GetLastError()));
        return false;
    }
    event_.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!event_)
        return false;
    device_ = std::move(handle);
    overlapped_ = OVERLAPPED{};
    overlapped_.hEvent = event_.get();
    if (readUserSid())
        return true;
    close();
    return false;
}

bool IddFrameChannel::readUserSid()
{
    HANDLE opened = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &opened))
        return false;
    const HandleOwner token(opened);
    DWORD size = 0;
    GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
    // Kept in 8-byte units so that the TOKEN_USER at its start is aligned.
    std::vector<uint64_t> buffer((size + 7) / 8 + 1, 0);
    if (size == 0 || !GetTokenInformation(token.get(), TokenUser, buffer.data(), size, &size))
        return false;
    const PSID sid = reinterpret_cast<const TOKEN_USER *>(buffer.data())->User.Sid;
    const DWORD length = sid ? GetLengthSid(sid) : 0;
    if (length < 1 || length > maxSidLength)
        return false;
    const auto *bytes = static_cast<const uint8_t *>(sid);
    userSid_.assign(bytes, bytes + length);
    return true;
}

bool IddFrameChannel::subscribe()
{
    if (!device_ || userSid_.empty())
        return false;
    finishPendingWait();
    releaseSlots();
    std::vector<uint8_t> reply(subscribeReplySize, 0);
    if (!sendSubscription(reply)) {
        logErr("the virtual display driver refused a frame subscription: %lu",
               static_cast<unsigned long>(GetLastError()));
        return false;
    }
    const uint32_t version = u32At(reply.data(), 0);
    if (version != frameProtocol) {
        logErr("the virtual display driver speaks protocol %u, expected 2; frames need a matching driver",
               unsigned(version));
        return false;
    }
    generation_ = u32At(reply.data(), 4);
    const uint32_t count = u32At(reply.data(), 8);
    if (generation_ == 0 || count == 0)
        return true;
    const LUID adapter{u32At(reply.data(), 24), LONG(u32At(reply.data(), 28))};
    if (!makeDevice(adapter) || !openSlots(reply, count))
        return false;
    width_ = int32_t(u32At(reply.data(), 12));
    height_ = int32_t(u32At(reply.data(), 16));
    subscribed_ = true;
    logOut("capturing %dx%d from the virtual display driver (%u slots, ring %u)", width_, height_, unsigned(count),
           unsigned(generation_));
    return true;
}

// The subscription goes with an event of its own, so that it never disturbs the frame wait's.
bool IddFrameChannel::sendSubscription(std::vector<uint8_t> &reply)
{
    uint8_t request[subscribeRequestSize] = {};
    putU32(request, 0, frameProtocol);
    putU32(request, 8, uint32_t(userSid_.size()));
    std::memcpy(request + 12, userSid_.data(), userSid_.size());
    HandleOwner event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!event)
        return false;
    OVERLAPPED overlapped{};
    overlapped.hEvent = event.get();
    DWORD returned = 0;
    bool done = DeviceIoControl(device_.get(), subscribeCode, request, DWORD(sizeof request), reply.data(),
                                DWORD(reply.size()), &returned, &overlapped)
        != FALSE;
    if (!done && GetLastError() == ERROR_IO_PENDING)
        done = GetOverlappedResult(device_.get(), &overlapped, &returned, TRUE) != FALSE;
    // The caller reports the request's own error: closing the event must not replace it.
    const DWORD error = GetLastError();
    event.reset();
    SetLastError(error);
    return done;
}

// The shared textures live on the adapter the driver names; a device anywhere else could not open
// them, so the default adapter is only the fall-back for an adapter DXGI does not list.
bool IddFrameChannel::makeDevice(const LUID &luid)
{
    if (d3dDevice_ && d3dContext_)
        return true;
    const ComOwner<IDXGIAdapter1> adapter = adapterOf(luid);
    const HRESULT hr = D3D11CreateDevice(adapter.get(), adapter ? D3D_DRIVER_TYPE_UNKNOWN : D3D_DRIVER_TYPE_HARDWARE,
                                         nullptr, D3D11_CREATE_DEVICE_BGRA_SUPPORT, nullptr, 0, D3D11_SDK_VERSION,
                                         d3dDevice_.out(), nullptr, d3dContext_.out());
    if (SUCCEEDED(hr) && d3dDevice_ && d3dContext_)
        return true;
    logErr("D3D11CreateDevice for virtual display frames failed: 0x%x", hex(hr));
    d3dContext_.reset();
    d3dDevice_.reset();
    return false;
}

bool IddFrameChannel::openSlots(const std::vector<uint8_t> &reply, uint32_t count)
{
    ComOwner<ID3D11Device1> device1;
    if (FAILED(d3dDevice_->QueryInterface(IID_ID3D11Device1, reinterpret_cast<void **>(device1.out()))) || !device1) {
        logErr("this system has no ID3D11Device1; the driver's frames cannot be opened");
        return false;
    }
    const size_t opened = std::min<size_t>(count, maxSlots);
    for (size_t i = 0; i < opened; ++i) {
        Slot slot;
        const WString name = slotName(reply, i);
        const HRESULT hr =
            device1->OpenSharedResourceByName(name.c_str(), DXGI_SHARED_RESOURCE_READ | DXGI_SHARED_RESOURCE_WRITE,
                                              IID_ID3D11Texture2D, reinterpret_cast<void **>(slot.texture.out()));
        if (FAILED(hr) || !slot.texture) {
            logErr("cannot open virtual display frame slot %u: 0x%x", unsigned(i), hex(hr));
            break;
        }
        if (FAILED(slot.texture->QueryInterface(IID_IDXGIKeyedMutex, reinterpret_cast<void **>(slot.mutex.out())))
            || !slot.mutex) {
            logErr("virtual display frame slot %u has no keyed mutex", unsigned(i));
            break;
        }
        slots_.push_back(std::move(slot));
    }
    device1.reset();
    if (slots_.size() == opened)
        return true;
    releaseSlots();
    return false;
}

void IddFrameChannel::releaseSlots()
{
    releaseFrame();
    slots_.clear();
    width_ = 0;
    height_ = 0;
    subscribed_ = false;
}

void IddFrameChannel::finishPendingWait()
{
    if (!waitPending_)
        return;
    CancelIoEx(device_.get(), &overlapped_);
    DWORD returned = 0;
    GetOverlappedResult(device_.get(), &overlapped_, &returned, TRUE);
    waitPending_ = false;
}

bool IddFrameChannel::sendWait()
{
    putU32(waitRequest_, 0, frameProtocol);
    putU32(waitRequest_, 4, generation_);
    std::fill(waitReply_.begin(), waitReply_.end(), 0);
    ResetEvent(event_.get());
    overlapped_ = OVERLAPPED{};
    overlapped_.hEvent = event_.get();
    DWORD returned = 0;
    if (!DeviceIoControl(device_.get(), waitFrameCode, waitRequest_, DWORD(waitRequestSize), waitReply_.data(),
                         DWORD(waitReply_.size()), &returned, &overlapped_)
        && GetLastError() != ERROR_IO_PENDING)
        return false;
    waitPending_ = true;
    return true;
}

int32_t IddFrameChannel::waitFrame(uint32_t milliseconds, IddFrame &out)
{
    out = IddFrame{};
    if (!device_)
        return Lost;
    if (!waitPending_ && !sendWait())
        return Lost;
    const DWORD waited = WaitForSingleObject(event_.get(), milliseconds);
    if (waited == WAIT_TIMEOUT)
        return NoFrame;
    if (waited != WAIT_OBJECT_0)
        return Lost;
    DWORD returned = 0;
    const bool ended = GetOverlappedResult(device_.get(), &overlapped_, &returned, FALSE) != FALSE;
    waitPending_ = false;
    if (!ended)
        return GetLastError() == ERROR_OPERATION_ABORTED ? NoFrame : Lost;
    if (returned != waitReplySize)
        return Lost;
    return takeReply(out);
}

int32_t IddFrameChannel::takeReply(IddFrame &out)
{
    const uint8_t *reply = waitReply_.data();
    const uint32_t flags = u32At(reply, 12);
    if (flags & flagSubscribeAgain)
        return subscribe() ? Resubscribed : Lost;
    if (u32At(reply, 4) != generation_)
        return Resubscribed;
    if (flags & flagNoFrame)
        return NoFrame;
    const uint32_t index = u32At(reply, 8);
    if (index >= slots_.size() || !slots_[index].texture || !slots_[index].mutex)
        return NoFrame;
    IDXGIKeyedMutex *mutex = slots_[index].mutex.get();
    const HRESULT hr = mutex->AcquireSync(1, acquireTimeoutMs);
    if (hr == WAIT_ABANDONED)
        mutex->ReleaseSync(0);
    if (hr != S_OK)
        return NoFrame;
    heldSlot_ = int32_t(index);
    rects_.clear();
    const bool whole = (flags & flagWholeFrame) != 0;
    if (!whole)
        collectRects(u32At(reply, 20));
    out.texture = slots_[index].texture.get();
    out.width = width_;
    out.height = height_;
    out.fullFrame = whole;
    out.rects = rects_.empty() ? nullptr : rects_.data();
    out.count = rects_.size();
    return FrameHeld;
}

void IddFrameChannel::collectRects(uint32_t count)
{
    for (uint32_t i = 0; i < std::min(count, maxRects); ++i) {
        const uint8_t *at = waitReply_.data() + rectsOffset + 16 * size_t(i);
        const auto left = int32_t(u32At(at, 0)), top = int32_t(u32At(at, 4));
        const auto right = int32_t(u32At(at, 8)), bottom = int32_t(u32At(at, 12));
        Rect r;
        r.top = std::max(top, 0);
        r.left = std::max(left, 0);
        r.bottom = std::min(bottom, height_);
        r.right = std::min(right, width_);
        if (!r.isEmpty())
            rects_.push_back(r);
    }
}

void IddFrameChannel::releaseFrame()
{
    if (heldSlot_ >= 0 && size_t(heldSlot_) < slots_.size() && slots_[size_t(heldSlot_)].mutex)
        slots_[size_t(heldSlot_)].mutex->ReleaseSync(0);
    heldSlot_ = -1;
}

void IddFrameChannel::close()
{
    if (device_)
        finishPendingWait();
    releaseSlots();
    d3dContext_.reset();
    d3dDevice_.reset();
    device_.reset();
    event_.reset();
    overlapped_ = OVERLAPPED{};
    waitPending_ = false;
    userSid_.clear();
    generation_ = 0;
    subscribed_ = false;
}

} // namespace Vymora
