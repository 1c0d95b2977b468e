#include "server/trace/FlightRecorder.h"
#include "server/trace/FlightScope.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

using namespace Vymora;

namespace {

// A private recorder with one reader attached, so each case starts from an empty ring.
std::unique_ptr<FlightRecorder> enabledRecorder()
{
    auto recorder = std::make_unique<FlightRecorder>();
    recorder->addReader();
    return recorder;
}

std::vector<TraceEntry> readAll(const FlightRecorder &recorder, TraceCursor &cursor)
{
    std::vector<TraceEntry> all;
    TraceEntry batch[FlightRecorder::ReadBatch];
    for (;;) {
        const size_t n = recorder.read(cursor, batch, FlightRecorder::ReadBatch);
        if (n == 0)
            return all;
        all.insert(all.end(), batch, batch + n);
    }
}

} // namespace

TEST(FlightRecorderTest, RecordsNothingWhileNoReaderIsAttached)
{
    FlightRecorder recorder;
    recorder.append(FlightSpan::Encode, 1, 2, 3, 4);
    recorder.mark(FlightSpan::Frame, 5);
    EXPECT_EQ(recorder.writeIndex(), 0u);

    FlightRecorder &global = FlightRecorder::instance();
    const uint64_t before = global.writeIndex();
    { FlightScope scope(FlightSpan::Publish); }
    EXPECT_EQ(global.writeIndex(), before);
}

TEST(FlightRecorderTest, AThreadNamedInOneRecorderIsCountedAfreshInAnother)
{
    auto first = enabledRecorder();
    first->nameThread("first");
    first.reset(); // the next recorder may well be made where this one was
    auto second = enabledRecorder();
    second->nameThread("second");
    EXPECT_EQ(second->threadCount(), 1u);
    EXPECT_EQ(second->threadName(0), "second");
    second->mark(FlightSpan::Frame, 1);
    TraceCursor cursor;
    const std::vector<TraceEntry> entries = readAll(*second, cursor);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].thread, 0u);
}

TEST(FlightRecorderTest, StoresFieldsWithSaturatedDurations)
{
    auto recorder = enabledRecorder();
    recorder->append(FlightSpan::Write, 123456789, 5000000000ull, 7000000000ull, -1);
    recorder->mark(FlightSpan::Queue, 42);

    TraceCursor cursor;
    const std::vector<TraceEntry> entries = readAll(*recorder, cursor);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].sequence, 1u);
    EXPECT_EQ(entries[0].start, 123456789);
    EXPECT_EQ(entries[0].duration, 4294967295u);
    EXPECT_EQ(entries[0].cpu, 4294967295u);
    EXPECT_EQ(entries[0].span, FlightSpan::Write);
    EXPECT_EQ(uint32_t(entries[0].value), 4294967295u);
    EXPECT_EQ(entries[1].sequence, 2u);
    EXPECT_EQ(entries[1].span, FlightSpan::Queue);
    EXPECT_EQ(entries[1].duration, 0u);
    EXPECT_EQ(entries[1].value, 42);
    EXPECT_GT(entries[1].start, 1600000000000000000);
    EXPECT_EQ(cursor.position, 2u);
    EXPECT_EQ(cursor.lost, 0u);
}

TEST(FlightRecorderTest, ReadsInBatchesAndSkipsWhatALappedReaderMissed)
{
    auto recorder = enabledRecorder();
    for (int i = 1; i <= 70000; ++i)
        recorder->append(FlightSpan::Frame, i, 0, 0, i);

    TraceCursor cursor;
    TraceEntry batch[600];
    ASSERT_EQ(recorder->read(cursor, batch, 600), FlightRecorder::ReadBatch);
    EXPECT_EQ(cursor.lost, 4464u);
    EXPECT_EQ(batch[0].sequence, 4465u);
    EXPECT_EQ(batch[0].value, 4465);

    const std::vector<TraceEntry> rest = readAll(*recorder, cursor);
    EXPECT_EQ(rest.size(), 65536u - 512u);
    EXPECT_EQ(rest.back().value, 70000);
    EXPECT_EQ(cursor.lost, 4464u);
}

TEST(FlightRecorderTest, ConcurrentWritersNeverYieldTornOrRepeatedRecords)
{
    auto recorder = enabledRecorder();
    constexpr int writers = 4;
    constexpr int perWriter = 50000;
    std::atomic<bool> done{false};
    std::vector<std::thread> threads;
    for (int w = 0; w < writers; ++w)
        threads.emplace_back([&, w] {
            for (int i = 0; i < perWriter; ++i)
                recorder->append(uint16_t(w), i, uint64_t(i), uint64_t(w), i * writers + w);
        });

    TraceCursor cursor;
    uint64_t taken = 0;
    uint64_t last = 0;
    TraceEntry batch[FlightRecorder::ReadBatch];
    std::thread reader([&] {
        for (;;) {
            const bool finished = done.load();
            const size_t n = recorder->read(cursor, batch, FlightRecorder::ReadBatch);
            for (size_t i = 0; i < n; ++i) {
                const TraceEntry &e = batch[i];
                ASSERT_GT(e.sequence, last);
                last = e.sequence;
                ASSERT_EQ(e.value % writers, e.span);
                ASSERT_EQ(int64_t(e.duration), e.start);
                ASSERT_EQ(e.cpu, e.span);
            }
            taken += n;
            if (finished && n == 0)
                return;
        }
    });
    for (std::thread &t : threads)
        t.join();
    done.store(true);
    reader.join();
    EXPECT_EQ(recorder->writeIndex(), uint64_t(writers * perWriter));
    EXPECT_LE(taken + cursor.lost, uint64_t(writers * perWriter));
    EXPECT_GT(taken, 0u);
}

TEST(FlightRecorderTest, ThreadsBeyondThirtyTwoShareTheLastIndexAndItsFirstName)
{
    auto recorder = enabledRecorder();
    std::vector<uint16_t> indexes;
    for (int i = 0; i < 40; ++i) {
        std::thread([&, i] {
            recorder->nameThread(("t" + std::to_string(i)).c_str());
            recorder->nameThread("renamed");
            indexes.push_back(recorder->threadIndex());
        }).join();
    }
    EXPECT_EQ(recorder->threadCount(), 40u);
    EXPECT_EQ(indexes[30], 30);
    EXPECT_EQ(indexes[31], 31);
    EXPECT_EQ(indexes[32], 31);
    EXPECT_EQ(indexes[39], 31);
    EXPECT_EQ(recorder->threadName(0), "t0");
    EXPECT_EQ(recorder->threadName(31), "t31");
}

TEST(FlightRecorderTest, StartNamesEverySpan)
{
    FlightRecorder recorder;
    EXPECT_EQ(recorder.spanName(0), "");
    recorder.start(0);
    EXPECT_EQ(recorder.spanCount(), 36u);
    EXPECT_EQ(recorder.spanName(FlightSpan::Wait), "wait");
    EXPECT_EQ(recorder.spanName(FlightSpan::Dropped), "dropped");
    EXPECT_EQ(recorder.spanName(FlightSpan::Produced), "produced");
    EXPECT_EQ(recorder.spanName(FlightSpan::PointerSent), "pointersent");
    EXPECT_EQ(recorder.port(), 0);
}

TEST(FlightRecorderTest, ScopeRecordsWallAndCpuTimeWithItsValue)
{
    FlightRecorder &recorder = FlightRecorder::instance();
    recorder.addReader();
    TraceCursor cursor{recorder.writeIndex(), 0};
    {
        FlightScope scope(FlightSpan::Encode);
        volatile uint64_t sink = 0;
        for (int i = 0; i < 2000000; ++i)
            sink = sink + uint64_t(i) * 3;
        scope.setValue(7);
        scope.finish();
    }
    recorder.removeReader();

    const std::vector<TraceEntry> entries = readAll(recorder, cursor);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].span, FlightSpan::Encode);
    EXPECT_EQ(entries[0].value, 7);
    EXPECT_GT(entries[0].duration, 0u);
    EXPECT_GT(entries[0].cpu, 0u);
    EXPECT_LE(entries[0].cpu, entries[0].duration + 10000000u);
}
