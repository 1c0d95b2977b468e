/*
 * Records timed events from many threads into a fixed ring that readers copy out at their own
 * pace. append claims a sequence number, fills the slot it maps to and publishes the number last;
 * read checks that number before and after copying, so a half-written record is refused. Writers
 * never wait for readers: a slow reader loses records and is told how many. Names of spans and
 * threads live in write-once slots beside the ring, and start fills the span names before it
 * launches the trace server.
 */
#include "server/trace/FlightRecorder.h"

#include "server/trace/TraceServer.h"
#include "winapi.h"

#include <chrono>
#include <cstring>

namespace Vymora {

namespace {

// Indexed by span id, so the order must follow the FlightSpan enum; a new id needs its name at the
// same position.
const char *const spanNameTable[FlightSpan::Count] = {
    "wait",     "acquire",    "reduce",     "readback", "damage",     "publish",  "convert",   "encode",
    "write",    "input",      "size",       "queue",    "onlink",     "onscreen", "rtt",       "frame",
    "dropped",  "refresh",    "deferred",   "tilesent", "tilenamed",  "copied",   "unwritable", "linkrate",
    "flight",   "outstanding", "age",       "update",   "source",     "grab",     "grablost",  "helperwork",
    "ringwait", "produced",   "pointerqueued", "pointersent"};

// A thread's index counts among the threads of the recorder that gave it (by its serial): a thread
// that writes to another recorder (a test's own beside the process's) claims an index there too.
struct ThreadSlot {
    // Serials begin at 1, so 0 matches no recorder and a thread's first call claims an index.
    uint64_t recorder = 0;
    uint16_t index = 0;
};
thread_local ThreadSlot threadSlot;

// Durations are kept as 32 bits of nanoseconds; anything beyond about 4.29 s is stored as
// 4294967295 instead of wrapping to a small number.
uint32_t saturate32(uint64_t v)
{
    return v > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(v);
}

} // namespace

FlightRecorder &FlightRecorder::instance()
{
    static FlightRecorder recorder;
    return recorder;
}

void FlightRecorder::start(uint16_t port)
{
    for (uint32_t id = 0; id < FlightSpan::Count; ++id)
        storeName(spanNames[id], spanNameTable[id]);
    uint32_t count = spans.load();
    // Raised only after the names are stored, so a reader that sees the new count finds the names
    // too.
    while (count < FlightSpan::Count && !spans.compare_exchange_weak(count, FlightSpan::Count)) {
    }
    // The port is tested first, so a call with port 0 does not use up the one server start.
    if (port == 0 || started.exchange(1) != 0)
        return;
    std::strncpy(process, "server", sizeof(process) - 1);
    listenPort = port;
    TraceServer::startDetached(*this, port);
}

void FlightRecorder::append(uint16_t span, int64_t startNs, uint64_t durationNs, uint64_t cpuNs, int32_t value)
{
    if (enabled.load(std::memory_order_relaxed) <= 0)
        return;
    // Each writer gets its own number, counted from 1 because 0 marks a slot without a finished
    // record.
    const uint64_t s = writes.fetch_add(1, std::memory_order_relaxed) + 1;
    Record &r = records[s % RingSize];
    // Mark the slot as being rewritten so that a reader copying it meanwhile rejects it.
    r.sequence.store(0, std::memory_order_relaxed);
    // Pairs with the acquire fence in read: a reader that saw one of the new fields also sees that
    // the sequence changed, and refuses the copy.
    std::atomic_thread_fence(std::memory_order_release);
    r.start.store(startNs, std::memory_order_relaxed);
    r.duration.store(saturate32(durationNs), std::memory_order_relaxed);
    r.cpu.store(saturate32(cpuNs), std::memory_order_relaxed);
    r.span.store(span, std::memory_order_relaxed);
    r.thread.store(threadIndex(), std::memory_order_relaxed);
    r.value.store(value, std::memory_order_relaxed);
    r.sequence.store(s, std::memory_order_release);
}

void FlightRecorder::mark(uint16_t span, int32_t value)
{
    // Tested here as well as in append, to spare the clock call while recording is off.
    if (enabled.load(std::memory_order_relaxed) <= 0)
        return;
    append(span, wallNowNs(), 0, 0, value);
}

void FlightRecorder::markClamped(uint16_t span, int64_t value)
{
    // 3000000000 is stored as -1294967296, and a reader's cast to uint32_t gives 3000000000 back.
    const int64_t clamped = value < 0 ? 0 : value > int64_t(0xFFFFFFFF) ? int64_t(0xFFFFFFFF) : value;
    instance().mark(span, int32_t(uint32_t(clamped)));
}

uint16_t FlightRecorder::threadIndex()
{
    if (threadSlot.recorder != serial) {
        const uint32_t index = threads.fetch_add(1);
        threadSlot.index = uint16_t(index < MaxThreads ? index : MaxThreads - 1);
        threadSlot.recorder = serial;
    }
    return threadSlot.index;
}

uint64_t FlightRecorder::nextSerial()
{
    static std::atomic<uint64_t> next{1};
    return next.fetch_add(1);
}

void FlightRecorder::nameThread(const char *name)
{
    storeName(threadNames[threadIndex()], name);
}

size_t FlightRecorder::read(TraceCursor &cursor, TraceEntry *out, size_t max) const
{
    const uint64_t w = writes.load(std::memory_order_acquire);
    // With w = 70000 and position = 1000, 3464 records are gone: the cursor moves to 4464 and the
    // next one read is 4465.
    if (cursor.position + RingSize < w) {
        cursor.lost += w - RingSize - cursor.position;
        cursor.position = w - RingSize;
    }
    if (max > ReadBatch)
        max = ReadBatch;
    size_t n = 0;
    for (uint64_t s = cursor.position + 1; s <= w && n < max; ++s) {
        const Record &r = records[s % RingSize];
        // Another number means the slot is still being written or was already overwritten; the
        // cursor stays before it, and the next call tries again or skips ahead.
        if (r.sequence.load(std::memory_order_acquire) != s)
            break;
        TraceEntry &e = out[n];
        e.start = r.start.load(std::memory_order_relaxed);
        e.duration = r.duration.load(std::memory_order_relaxed);
        e.cpu = r.cpu.load(std::memory_order_relaxed);
        e.span = r.span.load(std::memory_order_relaxed);
        e.thread = r.thread.load(std::memory_order_relaxed);
        e.value = r.value.load(std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_acquire);
        if (r.sequence.load(std::memory_order_relaxed) != s)
            break;
        e.sequence = s;
        cursor.position = s;
        ++n;
    }
    return n;
}

std::string FlightRecorder::spanName(uint32_t id) const
{
    return id < MaxSpans ? loadName(spanNames[id]) : std::string();
}

std::string FlightRecorder::threadName(uint32_t index) const
{
    return index < MaxThreads ? loadName(threadNames[index]) : std::string();
}

void FlightRecorder::storeName(Name &slot, const char *name)
{
    // An empty name is refused before the exchange, so it does not use up the slot's single claim.
    if (!name || !name[0] || slot.claimed.exchange(true))
        return;
    size_t n = 0;
    while (n + 1 < NameLength && name[n])
        ++n;
    for (size_t i = 1; i < n; ++i)
        slot.text[i].store(name[i], std::memory_order_relaxed);
    // The first character goes last, so a reader sees either an empty name or the whole name.
    std::atomic_thread_fence(std::memory_order_release);
    slot.text[0].store(name[0], std::memory_order_relaxed);
}

std::string FlightRecorder::loadName(const Name &slot)
{
    std::string name;
    if (slot.text[0].load(std::memory_order_relaxed) == 0)
        return name;
    std::atomic_thread_fence(std::memory_order_acquire);
    for (size_t i = 0; i < NameLength; ++i) {
        const char c = slot.text[i].load(std::memory_order_relaxed);
        if (!c)
            break;
        name += c;
    }
    return name;
}

int64_t FlightRecorder::wallNowNs()
{
    using namespace std::chrono;
    return duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count();
}

int64_t FlightRecorder::threadCpuNs()
{
    FILETIME creation, exit, kernel, user;
    if (!GetThreadTimes(GetCurrentThread(), &creation, &exit, &kernel, &user))
        return 0;
    const uint64_t k = (uint64_t(kernel.dwHighDateTime) << 32) | kernel.dwLowDateTime;
    const uint64_t u = (uint64_t(user.dwHighDateTime) << 32) | user.dwLowDateTime;
    // FILETIME counts in units of 100 ns: 156250 units are 15625000 ns.
    return int64_t((k + u) * 100u);
}

} // namespace Vymora
