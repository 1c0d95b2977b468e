/*
 * Plays a driver that hands monitor frames to a reader through shared textures. frameSubscribe
 * replaces the ring's named textures; startFrameWait then parks one overlapped request, which
 * tryAnswer completes at once or on a later machine change, when a scripted answer, a call to
 * subscribe again, a first whole frame or new presents are due. A frame is painted into a slot the
 * reader has given back, and its keyed mutex is handed over before the request completes. The
 * Ring, under its lock, carries the state between calls; a second lock guards the outcome written
 * to an OVERLAPPED.
 */
#include "winshim/idd/SimFrameRing.h"

#include "winshim/base/Utf.h"
#include "winshim/cfgmgr/DeviceTree.h"
#include "winshim/display/SimDesktop.h"
#include "winshim/dxgi/SimAdapter.h"
#include "winshim/dxgi/SimSharedTextures.h"
#include "winshim/dxgi/SimTexture.h"
#include "winshim/idd/DriverBytes.h"
#include "winshim/idd/SimDisplayDriver.h"
#include "winshim/idd/WinDeviceIo.h"
#include "winshim/machine/Machine.h"
#include "winshim/registry/WinRegistry.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

namespace winshim {

namespace {

constexpr uint32_t frameProtocol = 2;
constexpr DWORD subscribeRequestSize = 80;
// 32 bytes of header and 4 names of 64 UTF-16 units: 32 + 4 * 128 = 544.
constexpr DWORD subscribeReplySize = 544;
constexpr DWORD waitRequestSize = 8;
constexpr uint32_t maxSidLength = 68;
constexpr size_t namesInReply = 4;
constexpr size_t nameUnits = 64;
constexpr size_t rectsInReply = 64;
constexpr uint32_t flagSubscribeAgain = 1;
constexpr uint32_t flagWholeFrame = 2;
constexpr uint32_t flagNoFrame = 4;

struct Slot {
    std::u16string name;
    SimTexture *texture = nullptr;
    std::shared_ptr<KeyedMutexState> mutex;
};

// A null overlapped means that no wait is pending. The OVERLAPPED and the output belong to the
// caller and have to stay valid until the wait is completed or cancelled.
struct PendingWait {
    HANDLE device = nullptr;
    OVERLAPPED *overlapped = nullptr;
    uint8_t *output = nullptr;
    DWORD outputSize = 0;
};

struct Ring {
    std::mutex lock;
    uint32_t generation = 0;
    int width = 0;
    int height = 0;
    std::vector<Slot> slots;
    size_t nextSlot = 0;
    int64_t lastSequence = 0;
    // Set by a subscription that made slots: the next frame goes out whole, without waiting for a
    // present.
    bool handOver = false;
    PendingWait pending;
    // The machine file whose changes may answer the pending wait (each test has its own).
    std::string watchedMachine;
    int watch = 0;
};

// One reply to a frame wait, before it is laid out.
struct Answer {
    uint32_t flags = 0;
    uint32_t generation = 0;
    int64_t slot = -1;
    std::vector<RECT> rects;
    int64_t count = -1;
    DWORD replyLength = frameWaitReplySize;
    bool abandon = false;
    bool frame = true;
};

Ring &ring()
{
    static Ring *shared = new Ring;
    return *shared;
}

// May be taken while the ring's lock is held, so the ring's lock must not be taken under it.
std::mutex &ioLock()
{
    static std::mutex *lock = new std::mutex;
    return *lock;
}

std::string hexOf(const uint8_t *bytes, size_t count)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (size_t i = 0; i < count; ++i) {
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 15];
    }
    return text;
}

Json frameSettings()
{
    return member(machineSetting("virtualDisplay"), "frames");
}

// The driver's monitor in "monitors", and its place there; false when it is not on the desktop.
bool driverMonitor(SimMonitor &found)
{
    joinDueDriverMonitor();
    const Json monitors = machineSetting("monitors");
    int index = 0;
    // The "driver" mark is read from the raw entries, so the entry's position is counted here and
    // matched with the index of a SimMonitor.
    for (const Json &entry : elements(monitors)) {
        if (boolOf(member(entry, "driver")))
            break;
        ++index;
    }
    for (const SimMonitor &m : simMonitors())
        if (m.index == index && m.attached) {
            found = m;
            return true;
        }
    return false;
}

// makeSlots and subscribeReply both ask here, so the name shared and the name reported agree. The
// generation is part of the default name, and the cut at 64 units keeps a name inside its field of
// the reply.
std::u16string slotName(const Json &settings, uint32_t generation, size_t i)
{
    const Json &names = member(settings, "names");
    std::string name = "Global\\VymoraFrame-" + std::to_string(generation) + "-" + std::to_string(i);
    if (names.is_array() && i < names.size())
        name = textOf(names[i]);
    std::u16string wide = toUtf16(name);
    if (wide.size() > nameUnits)
        wide.resize(nameUnits);
    return wide;
}

void dropSlots(Ring &r)
{
    for (Slot &slot : r.slots) {
        withdrawTexture(slot.name);
        slot.texture->Release();
    }
    r.slots.clear();
    r.nextSlot = 0;
}

void makeSlots(Ring &r, const Json &settings, size_t count)
{
    for (size_t i = 0; i < std::min(count, namesInReply); ++i) {
        Slot slot;
        slot.name = slotName(settings, r.generation, i);
        slot.texture = SimTexture::createFrame(UINT(r.width), UINT(r.height));
        if (!slot.texture)
            return;
        slot.mutex = shareTexture(slot.name, slot.texture);
        r.slots.push_back(slot);
    }
}

int64_t latestSequence(const SimMonitor &m)
{
    return m.presents.empty() ? 0 : intOf(member(m.presents.back(), "sequence"));
}

// slotCount goes in as given, while at most four names are written, 128 bytes apart from byte 32:
// the second starts at 160. A name of 64 units fills its field with no terminator.
std::vector<uint8_t> subscribeReply(const Ring &r, const Json &settings, uint32_t protocol, uint32_t slotCount)
{
    std::vector<uint8_t> reply(subscribeReplySize, 0);
    putU32(reply, 0, protocol);
    putU32(reply, 4, r.generation);
    putU32(reply, 8, slotCount);
    putU32(reply, 12, uint32_t(r.width));
    putU32(reply, 16, uint32_t(r.height));
    putU32(reply, 24, uint32_t(intOf(member(settings, "adapter"), simAdapterLuid)));
    putU32(reply, 28, uint32_t(intOf(member(settings, "adapterHigh"))));
    for (size_t i = 0; i < std::min<size_t>(slotCount, namesInReply); ++i) {
        const std::u16string name = slotName(settings, r.generation, i);
        std::memcpy(reply.data() + 32 + i * nameUnits * 2, name.data(), name.size() * 2);
    }
    return reply;
}

void ruleOut(const Json &entry, std::vector<RECT> &rects)
{
    const auto at = [](const Json &list, size_t i) {
        return LONG(intOf(list.is_array() && i < list.size() ? list[i] : Json()));
    };
    for (const Json &d : elements(member(entry, "dirty")))
        rects.push_back({at(d, 0), at(d, 1), at(d, 2), at(d, 3)});
    for (const Json &m : elements(member(entry, "moves"))) {
        // A move is a source point and a target rectangle, and both areas count as changed: 0, 0,
        // 100, 50, 300, 150 gives (0, 0, 200, 100) and (100, 50, 300, 150).
        const LONG w = at(m, 4) - at(m, 2), h = at(m, 5) - at(m, 3);
        rects.push_back({at(m, 0), at(m, 1), at(m, 0) + w, at(m, 1) + h});
        rects.push_back({at(m, 2), at(m, 3), at(m, 4), at(m, 5)});
    }
}

// An answer with what shape gives over the defaults.
Answer shaped(const Json &shape, uint32_t generation, std::vector<RECT> rects)
{
    Answer a;
    a.flags = uint32_t(intOf(member(shape, "flags")));
    a.generation = uint32_t(intOf(member(shape, "generation"), generation));
    a.slot = intOf(member(shape, "slot"), -1);
    if (member(shape, "rects").is_array()) {
        rects.clear();
        ruleOut(Json{{"dirty", member(shape, "rects")}}, rects);
    }
    a.rects = rects;
    a.count = intOf(member(shape, "count"), int64_t(a.rects.size()));
    a.replyLength = DWORD(intOf(member(shape, "replyLength"), frameWaitReplySize));
    a.abandon = boolOf(member(shape, "abandon"));
    a.frame = boolOf(member(shape, "frame"), !(a.flags & (flagSubscribeAgain | flagNoFrame)));
    return a;
}

// Takes the first of the machine's one-shot answers; false when there is none.
bool takeAnswer(const Ring &r, Answer &out)
{
    if (elements(member(frameSettings(), "answers")).empty())
        return false;
    Json shape;
    updateMachine([&](Json &machine) {
        Json &answers = machine["virtualDisplay"]["frames"]["answers"];
        if (!answers.is_array() || answers.empty())
            return;
        shape = answers[0];
        answers.erase(answers.begin());
    });
    if (shape.is_null())
        return false;
    out = shaped(shape, r.generation, {});
    return true;
}

// The presents since the last answer as one answer; false when none came.
bool takePresents(Ring &r, const SimMonitor &monitor, Answer &out, int64_t &sequence)
{
    std::vector<RECT> rects;
    Json shape;
    // The new sequence goes to the caller and lastSequence stays, so these presents count as new
    // again if the frame cannot go out. After 5, presents 4, 6 and 7 merge the rectangles of 6 and
    // 7 and give 7.
    sequence = r.lastSequence;
    for (const Json &p : elements(monitor.presents)) {
        if (intOf(member(p, "sequence")) <= r.lastSequence)
            continue;
        sequence = std::max(sequence, intOf(member(p, "sequence")));
        ruleOut(p, rects);
        if (member(p, "frame").is_object())
            shape = member(p, "frame");
    }
    if (sequence == r.lastSequence)
        return false;
    out = shaped(shape, r.generation, rects);
    return true;
}

// A slot handed back by the reader, in turn; -1 when every slot is still out.
int64_t freeSlot(Ring &r)
{
    for (size_t tried = 0; tried < r.slots.size(); ++tried) {
        // Starts after the slot found last and wraps: from 2 with three slots it tries 2, 0 and 1.
        // With no slots the loop does not run, so nothing is divided by zero.
        const size_t i = (r.nextSlot + tried) % r.slots.size();
        if (r.slots[i].mutex->freeForWriter()) {
            r.nextSlot = (i + 1) % r.slots.size();
            return int64_t(i);
        }
    }
    return -1;
}

void paint(const Ring &r, const Slot &slot, bool haveMonitor, const SimMonitor &monitor)
{
    if (!haveMonitor)
        return;
    if (monitor.width == r.width && monitor.height == r.height && monitor.format == DXGI_FORMAT_B8G8R8A8_UNORM) {
        monitorPictureRows(monitor, slot.texture->row(0), slot.texture->rowPitch());
        return;
    }
    const std::vector<uint8_t> picture = monitorPicture(monitor);
    const size_t from = size_t(monitor.width) * size_t(monitor.bytesPerPixel());
    // The shorter of the two rows sets the length; the texture beyond the monitor's picture keeps
    // what it held.
    const size_t rowBytes = std::min(size_t(r.width) * 4, from);
    for (int y = 0; y < std::min(r.height, monitor.height); ++y)
        std::memcpy(slot.texture->row(UINT(y)), picture.data() + size_t(y) * from, rowBytes);
}

std::vector<uint8_t> waitReply(const Answer &a, uint32_t slot)
{
    std::vector<uint8_t> reply(frameWaitReplySize, 0);
    putU32(reply, 0, frameProtocol);
    putU32(reply, 4, a.generation);
    putU32(reply, 8, slot);
    putU32(reply, 12, a.flags);
    putU32(reply, 20, uint32_t(a.count));
    // At most 64 rectangles are laid out from byte 32, while the count at 20 is the answer's own:
    // 70 rectangles give a count of 70 and the first 64 of them.
    for (size_t i = 0; i < std::min(a.rects.size(), rectsInReply); ++i) {
        const RECT &rect = a.rects[i];
        putU32(reply, 32 + 16 * i, uint32_t(rect.left));
        putU32(reply, 36 + 16 * i, uint32_t(rect.top));
        putU32(reply, 40 + 16 * i, uint32_t(rect.right));
        putU32(reply, 44 + 16 * i, uint32_t(rect.bottom));
    }
    reply.resize(a.replyLength, 0);
    return reply;
}

// The bytes are copied before the completion, since the caller may read them as soon as it sees
// the outcome. A buffer that is too small gets the beginning of the reply and ERROR_MORE_DATA.
// Clearing the wait lets the next one start.
void finish(Ring &r, const std::vector<uint8_t> &reply)
{
    PendingWait &p = r.pending;
    const DWORD given = std::min(DWORD(reply.size()), p.outputSize);
    if (given)
        std::memcpy(p.output, reply.data(), given);
    completeOverlapped(p.overlapped, given < reply.size() ? ERROR_MORE_DATA : ERROR_SUCCESS, given);
    p = PendingWait{};
}

// The driver asks for a new subscription whenever its frames come or go: its monitor joined the
// desktop while the ring had no slots, or left it while it had.
bool ringOutdated(const Ring &r, bool haveMonitor)
{
    if (!haveMonitor)
        return !r.slots.empty();
    // With a generation of 0 a subscription gives no slots, so asking for another would go on
    // without end.
    return r.slots.empty() && intOf(member(frameSettings(), "generation"), 1) != 0;
}

// Called with the ring locked and a wait pending: answers it when an answer is due and, for a frame,
// a slot is free. A device that went away ends the wait with an error, as Windows ends the requests
// of a removed device.
void tryAnswer(Ring &r)
{
    if (!displayDriverRunning(machineSetting("devices"))) {
        completeOverlapped(r.pending.overlapped, ERROR_DEVICE_NOT_CONNECTED, 0);
        r.pending = PendingWait{};
        return;
    }
    // Taken before the presents are read, so the stamp given to noteCaughtUp is no newer than what
    // was looked at.
    const int64_t stamp = machineStamp();
    SimMonitor monitor;
    const bool haveMonitor = driverMonitor(monitor);
    Answer a;
    int64_t sequence = r.lastSequence;
    const bool answered = takeAnswer(r, a);
    if (!answered && ringOutdated(r, haveMonitor)) {
        a = shaped(Json(), r.generation, {});
        a.flags = flagSubscribeAgain;
        a.frame = false;
        finish(r, waitReply(a, 0));
        return;
    }
    // The whole frame leaves sequence at lastSequence, so presents made since the subscription are
    // still answered by the next wait.
    if (!answered && r.handOver && !r.slots.empty()) {
        a = shaped(Json(), r.generation, {});
        a.flags = flagWholeFrame;
    } else if (!answered && (!haveMonitor || !takePresents(r, monitor, a, sequence))) {
        // A wait that finds nothing new: the server has taken and handed on every frame before it.
        if (haveMonitor)
            noteCaughtUp(monitor.name, "idd", stamp, 1);
        return;
    }
    int64_t slot = a.slot;
    if (a.frame && !r.slots.empty()) {
        const int64_t free = freeSlot(r);
        // The wait stays pending until a later machine change; lastSequence has not moved, so the
        // presents are found again.
        if (free < 0)
            return;
        slot = slot < 0 ? free : slot;
        // A scripted slot other than the free one is named in the reply but not painted, because
        // the reader may still hold it.
        if (size_t(slot) < r.slots.size() && slot == free) {
            paint(r, r.slots[size_t(slot)], haveMonitor, monitor);
            // Handed over after painting and before the reply, so a reader told of the slot finds
            // the picture complete.
            r.slots[size_t(slot)].mutex->handOver(1, a.abandon);
        }
    }
    // A scripted answer leaves the progress alone, so a first whole frame or new presents still
    // follow it.
    if (!answered) {
        r.handOver = false;
        r.lastSequence = sequence;
    }
    finish(r, waitReply(a, uint32_t(std::max<int64_t>(slot, 0))));
}

void onMachineChange()
{
    Ring &r = ring();
    std::lock_guard<std::mutex> hold(r.lock);
    if (r.pending.overlapped)
        tryAnswer(r);
}

} // namespace

bool frameSubscribe(const uint8_t *input, DWORD inputSize, std::vector<uint8_t> &reply, DWORD &error)
{
    // The SID's bytes start at 12, and 12 + 68 = 80 is the whole request, so the bound on the
    // length keeps hexOf within the input.
    if (!input || inputSize != subscribeRequestSize || u32At(input, 0) != frameProtocol
        || u32At(input, 8) == 0 || u32At(input, 8) > maxSidLength) {
        error = ERROR_INVALID_PARAMETER;
        return false;
    }
    observe("frameSubscriptions", Json{{"sid", hexOf(input + 12, u32At(input, 8))}});
    const Json settings = frameSettings();
    SimMonitor monitor;
    const bool haveMonitor = driverMonitor(monitor);
    Ring &r = ring();
    std::lock_guard<std::mutex> hold(r.lock);
    // The old names are withdrawn before the new textures are shared, as the settings may give the
    // same names again.
    dropSlots(r);
    r.generation = uint32_t(intOf(member(settings, "generation"), 1));
    r.width = int(intOf(member(settings, "width"), haveMonitor ? monitor.width : 0));
    r.height = int(intOf(member(settings, "height"), haveMonitor ? monitor.height : 0));
    // Without its monitor on the desktop the driver has nothing to render, so no slots either.
    const bool sized = r.width > 0 && r.height > 0;
    const uint32_t count = r.generation && sized ? uint32_t(intOf(member(settings, "slots"), 3)) : 0;
    if (sized)
        makeSlots(r, settings, count);
    // Presents made before the subscription are not answered one by one; the whole frame covers
    // them.
    r.lastSequence = haveMonitor ? latestSequence(monitor) : 0;
    r.handOver = !r.slots.empty();
    reply = subscribeReply(r, settings, uint32_t(intOf(member(settings, "protocol"), frameProtocol)), count);
    return true;
}

bool startFrameWait(HANDLE device, const uint8_t *input, DWORD inputSize, uint8_t *output, DWORD outputSize,
                    OVERLAPPED *overlapped, DWORD &error)
{
    Ring &r = ring();
    std::lock_guard<std::mutex> hold(r.lock);
    if (!overlapped || !input || inputSize != waitRequestSize || r.pending.overlapped) {
        error = ERROR_INVALID_PARAMETER;
        return false;
    }
    {
        std::lock_guard<std::mutex> io(ioLock());
        // Set before tryAnswer, which may complete the request within this call; set later, it
        // would wipe out that outcome.
        overlapped->Internal = ERROR_IO_PENDING;
        overlapped->InternalHigh = 0;
    }
    r.pending = PendingWait{device, overlapped, output, output ? outputSize : 0};
    const char *machine = std::getenv("WINSHIM_MACHINE");
    if (!r.watch || r.watchedMachine != (machine ? machine : "")) {
        if (r.watch)
            unwatchMachine(r.watch);
        r.watch = watchMachine(onMachineChange);
        r.watchedMachine = machine ? machine : "";
    }
    // Comes after the watch is in place, so a change made in between is seen by one or the other.
    tryAnswer(r);
    return true;
}

bool cancelFrameWait(HANDLE device, OVERLAPPED *overlapped)
{
    Ring &r = ring();
    std::lock_guard<std::mutex> hold(r.lock);
    // Without an overlapped it ends whatever wait the device has. A wait already answered is no
    // longer pending and gives false.
    if (!r.pending.overlapped || r.pending.device != device || (overlapped && overlapped != r.pending.overlapped))
        return false;
    completeOverlapped(r.pending.overlapped, ERROR_OPERATION_ABORTED, 0);
    r.pending = PendingWait{};
    return true;
}

// Windows keeps a request's event referenced until its completion has signalled it, so a caller
// that sees the outcome may close the event at once. The outcome is read under the same lock, so
// here the signal goes out before anyone can see the outcome.
void completeOverlapped(OVERLAPPED *overlapped, DWORD error, DWORD bytes)
{
    std::lock_guard<std::mutex> io(ioLock());
    overlapped->InternalHigh = bytes;
    overlapped->Internal = error;
    if (overlapped->hEvent)
        SetEvent(overlapped->hEvent);
}

bool overlappedOutcome(const OVERLAPPED *overlapped, DWORD &error, DWORD &bytes)
{
    std::lock_guard<std::mutex> io(ioLock());
    if (overlapped->Internal == ERROR_IO_PENDING)
        return false;
    error = DWORD(overlapped->Internal);
    bytes = DWORD(overlapped->InternalHigh);
    return true;
}

} // namespace winshim
