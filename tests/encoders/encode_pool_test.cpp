/*
 * Tests a pool of worker threads that runs a batch of encoding jobs and gathers one byte vector
 * per job. Several batches come from a helper whose jobs write their own index, so an output in
 * the wrong slot shows at once. Batches go through run, which hands several jobs to the workers,
 * or through runSerial, which stops at the first failure. The tests read outputs and captured
 * locals straight after these calls, so both may return only once their jobs are done.
 */
#include "server/encoders/EncodePool.h"
#include "server/encoders/JpegCompressor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

using namespace Vymora;

namespace {

using Outputs = std::vector<std::vector<uint8_t>>;

// Job i writes the bytes i, i, i (i + 1 times) and fails when i is listed in failing.
std::vector<EncodePool::Job> numberedJobs(int count, std::set<int> failing = {},
                                          std::atomic<int> *ran = nullptr)
{
    std::vector<EncodePool::Job> jobs;
    for (int i = 0; i < count; ++i) {
        // i and failing are copied into each job, so the jobs can outlive this function; ran is a
        // pointer, and its counter must live until the batch is done.
        jobs.push_back([i, failing, ran](JpegCompressor &, std::vector<uint8_t> &out) {
            // Later jobs finish first, so the order of completion differs from the job order.
            std::this_thread::sleep_for(std::chrono::microseconds(200 * (8 - i % 8)));
            // Output and counter are written before the verdict, so a failing job still counts as
            // run.
            out.assign(size_t(i) + 1, uint8_t(i));
            if (ran)
                ++*ran;
            return failing.count(i) == 0;
        });
    }
    return jobs;
}

void expectFilled(const Outputs &outputs, size_t index)
{
    // A fatal assertion leaves only this helper, not the calling test, but it keeps the next line
    // from indexing past the end.
    ASSERT_LT(index, outputs.size());
    EXPECT_EQ(outputs[index], std::vector<uint8_t>(index + 1, uint8_t(index))) << "output " << index;
}

TEST(EncodePool, WorkerCountFollowsHardwareThreads)
{
    // One less than the hardware threads, held within 1 to 4: 3 threads give 2 workers, 16 give 4.
    // Zero is what hardware_concurrency returns when the number is unknown, and it still gives 1.
    const struct { unsigned hardware; int workers; } cases[] = {{0, 1}, {1, 1}, {2, 1}, {3, 2}, {4, 3}, {5, 4}, {16, 4}};
    for (const auto &c : cases)
        EXPECT_EQ(EncodePool::defaultWorkerCount(c.hardware), c.workers) << c.hardware << " hardware threads";
    // A count of 0 asks for the default, while an explicit 6 is taken as given, above the
    // default's limit of 4.
    EXPECT_EQ(EncodePool(0).workerCount(), EncodePool::defaultWorkerCount(std::thread::hardware_concurrency()));
    EXPECT_EQ(EncodePool(6).workerCount(), 6);
}

TEST(EncodePool, EmptyBatchSucceedsAndEmptiesOutputs)
{
    EncodePool pool(2);
    Outputs outputs(3, std::vector<uint8_t>(5, 1));
    EXPECT_TRUE(pool.run({}, outputs));
    EXPECT_TRUE(outputs.empty());
}

TEST(EncodePool, SingleJobRunsOnTheCallerWithThePoolsOwnCompressor)
{
    EncodePool pool(2);
    std::thread::id ranOn;
    JpegCompressor *used = nullptr;
    // ranOn and used need no lock, because the job runs on this very thread.
    const std::vector<EncodePool::Job> one{[&](JpegCompressor &c, std::vector<uint8_t> &out) {
        ranOn = std::this_thread::get_id();
        used = &c;
        out = {7};
        return true;
    }};
    Outputs outputs;
    ASSERT_TRUE(pool.run(one, outputs));
    EXPECT_EQ(ranOn, std::this_thread::get_id());
    EXPECT_EQ(outputs, Outputs{{7}});

    // The serial path hands out the same compressor.
    JpegCompressor *serial = nullptr;
    const std::vector<EncodePool::Job> probe{[&](JpegCompressor &c, std::vector<uint8_t> &) {
        serial = &c;
        return true;
    }};
    ASSERT_TRUE(pool.runSerial(probe, outputs));
    EXPECT_EQ(serial, used);
}

TEST(EncodePool, BatchOutputsFollowJobOrderAndEachThreadKeepsItsCompressor)
{
    EncodePool pool(3);
    std::mutex lock;
    std::set<std::thread::id> threads;
    std::set<JpegCompressor *> compressors;
    std::vector<EncodePool::Job> jobs = numberedJobs(8);
    for (EncodePool::Job &job : jobs) {
        // The init-capture copies the old job before the assignment replaces it; a reference would
        // make the wrapper call itself.
        job = [inner = job, &lock, &threads, &compressors](JpegCompressor &c, std::vector<uint8_t> &out) {
            {
                // The guard covers only the two inserts and is released before inner runs, so the
                // jobs can still overlap.
                std::lock_guard<std::mutex> guard(lock);
                threads.insert(std::this_thread::get_id());
                compressors.insert(&c);
            }
            return inner(c, out);
        };
    }
    // Two stale outputs: the first round has to grow the list to 8 and overwrite both.
    Outputs outputs(2, std::vector<uint8_t>{99});
    // The sets collect over all three rounds, so a worker that took another compressor in a later
    // batch would make compressors outnumber threads.
    for (int round = 0; round < 3; ++round) {
        ASSERT_TRUE(pool.run(jobs, outputs));
        ASSERT_EQ(outputs.size(), 8u);
        for (size_t i = 0; i < 8; ++i)
            expectFilled(outputs, i);
    }
    EXPECT_EQ(threads.count(std::this_thread::get_id()), 0u) << "the submitter only waits";
    // Only an upper bound, since the scheduler may leave a worker without a job.
    EXPECT_LE(threads.size(), 3u);
    EXPECT_EQ(compressors.size(), threads.size()) << "one compressor per worker";
}

TEST(EncodePool, FailedJobFailsTheBatchButOthersStillRun)
{
    EncodePool pool(3);
    std::atomic<int> ran{0};
    Outputs outputs;
    EXPECT_FALSE(pool.run(numberedJobs(5, {2}, &ran), outputs));
    EXPECT_EQ(ran.load(), 5);
    for (size_t i : {0, 1, 3, 4})
        expectFilled(outputs, i);

    // The serial path stops at the failure and leaves later outputs empty.
    ran = 0;
    EXPECT_FALSE(pool.runSerial(numberedJobs(5, {2}, &ran), outputs));
    // Jobs 0, 1 and 2 ran; the failing one counts too.
    EXPECT_EQ(ran.load(), 3);
    ASSERT_EQ(outputs.size(), 5u);
    expectFilled(outputs, 0);
    expectFilled(outputs, 1);
    EXPECT_TRUE(outputs[3].empty());
    EXPECT_TRUE(outputs[4].empty());
    // A later batch is unaffected.
    EXPECT_TRUE(pool.run(numberedJobs(4), outputs));
}

TEST(EncodePool, WorkersCompressRealTiles)
{
    EncodePool pool(2);
    std::vector<uint8_t> gray(64 * 64);
    for (size_t i = 0; i < gray.size(); ++i)
        gray[i] = uint8_t(i * 7);
    std::vector<EncodePool::Job> jobs(6, [&gray](JpegCompressor &c, std::vector<uint8_t> &out) {
        if (!c.compressGray(gray.data(), 64, 64, 64))
            return false;
        // Copied out, because the worker's next job uses the same compressor.
        out.assign(c.data(), c.data() + c.size());
        return true;
    });
    Outputs outputs;
    ASSERT_TRUE(pool.run(jobs, outputs));
    for (const std::vector<uint8_t> &jpeg : outputs) {
        ASSERT_GT(jpeg.size(), 4u);
        // FF D8 is the marker that starts a JPEG stream.
        EXPECT_EQ(jpeg[0], 0xFF);
        EXPECT_EQ(jpeg[1], 0xD8);
        // All six jobs code the same pixels, so the bytes must match whichever worker made them
        // and whatever its compressor coded before.
        EXPECT_EQ(jpeg, outputs[0]);
    }
}

TEST(EncodePool, DestroyingAnIdlePoolJoinsItsWorkers)
{
    // The pool is destroyed at the end of each pass: even passes drop one that never got a batch,
    // odd passes one that has finished a batch. A worker that did not end would hang the join.
    for (int i = 0; i < 20; ++i) {
        EncodePool pool(4);
        if (i % 2) {
            Outputs outputs;
            ASSERT_TRUE(pool.run(numberedJobs(3), outputs));
        }
    }
}

} // namespace
