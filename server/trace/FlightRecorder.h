#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

namespace Vymora {

// Span and mark ids of the flight recorder; the names are set by FlightRecorder::start.
namespace FlightSpan {
enum : uint16_t {
    Wait = 0,
    Acquire,
    Reduce,
    Readback,
    Damage,
    Publish,
    Convert,
    Encode,
    Write,
    Input,
    Size,
    Queue,
    OnLink,
    OnScreen,
    Rtt,
    Frame,
    Dropped,
    Refresh,
    Deferred,
    TileSent,
    TileNamed,
    Copied,
    Unwritable,
    LinkRate,
    Flight,
    Outstanding,
    Age,
    Update,
    Source,
    Grab,
    GrabLost,
    HelperWork,
    RingWait,
    Produced,
    PointerQueued,
    PointerSent,
    Count
};
}

// One record as a reader copies it out of the ring.
struct TraceEntry {
    int64_t start = 0;
    uint32_t duration = 0;
    uint32_t cpu = 0;
    uint16_t span = 0;
    uint16_t thread = 0;
    int32_t value = 0;
    uint64_t sequence = 0;
};

// A reader's place in the ring: the last sequence taken and the records it missed by being lapped.
struct TraceCursor {
    uint64_t position = 0;
    uint64_t lost = 0;
};

// The process-wide ring of timed spans and marks. Any thread appends without locks; records are kept
// only while at least one reader (a trace client, the profile report) has enabled the recorder.
class FlightRecorder {
public:
    static constexpr uint64_t RingSize = 65536;
    static constexpr uint32_t MaxSpans = 64;
    static constexpr uint32_t MaxThreads = 32;
    static constexpr size_t NameLength = 24;
    static constexpr size_t ReadBatch = 512;

    FlightRecorder() = default;
    FlightRecorder(const FlightRecorder &) = delete;
    FlightRecorder &operator=(const FlightRecorder &) = delete;

    static FlightRecorder &instance();

    // Names the spans; with a port other than 0, the first call also starts the trace server on it.
    void start(uint16_t port);

    bool isEnabled() const { return enabled.load(std::memory_order_relaxed) > 0; }
    void addReader() { enabled.fetch_add(1); }
    void removeReader() { enabled.fetch_sub(1); }

    void append(uint16_t span, int64_t startNs, uint64_t durationNs, uint64_t cpuNs, int32_t value);
    void mark(uint16_t span, int32_t value);
    // A mark of the process's recorder with an unsigned 32-bit value in the signed field, clamped to
    // 0 ... 4294967295.
    static void markClamped(uint16_t span, int64_t value);
    // Gives the calling thread its index; the first name given to an index stays (same for spans).
    void nameThread(const char *name);

    // Copies up to max records newer than the cursor (at most ReadBatch) and advances it; a reader
    // that was lapped skips to the oldest record still in the ring and counts the skipped ones.
    size_t read(TraceCursor &cursor, TraceEntry *out, size_t max) const;

    uint64_t writeIndex() const { return writes.load(std::memory_order_acquire); }
    uint32_t spanCount() const { return spans.load(std::memory_order_acquire); }
    uint32_t threadCount() const { return threads.load(std::memory_order_acquire); }
    // An empty text when the name is not set (or not visible yet).
    std::string spanName(uint32_t id) const;
    std::string threadName(uint32_t index) const;
    const char *processName() const { return process; }
    uint16_t port() const { return listenPort; }

    // The calling thread's index, claimed on first use (threads from the 33rd on share index 31).
    uint16_t threadIndex();

    static int64_t wallNowNs();
    // User plus kernel time of the calling thread.
    static int64_t threadCpuNs();

private:
    struct Record {
        std::atomic<int64_t> start{0};
        std::atomic<uint32_t> duration{0};
        std::atomic<uint32_t> cpu{0};
        std::atomic<uint16_t> span{0};
        std::atomic<uint16_t> thread{0};
        std::atomic<int32_t> value{0};
        std::atomic<uint64_t> sequence{0};
    };
    struct Name {
        std::atomic<bool> claimed{false};
        std::atomic<char> text[NameLength] = {};
    };

    static void storeName(Name &slot, const char *name);
    static uint64_t nextSerial();
    static std::string loadName(const Name &slot);

    Record records[RingSize];
    std::atomic<uint64_t> writes{0};
    std::atomic<uint32_t> spans{0};
    std::atomic<uint32_t> threads{0};
    std::atomic<uint8_t> started{0};
    std::atomic<int32_t> enabled{0};
    // Tells this recorder apart from any other of the process, also from one that was where it is.
    const uint64_t serial = nextSerial();
    Name spanNames[MaxSpans];
    Name threadNames[MaxThreads];
    char process[16] = {};
    uint16_t listenPort = 0;
};

} // namespace Vymora
