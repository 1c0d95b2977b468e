#pragma once
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace Vymora {

class JpegCompressor;

// A compressor of its own behind a unique owner.
std::unique_ptr<JpegCompressor> makeJpegCompressor();

// Runs a batch of independent compression jobs, one per tile, on a few worker threads and hands each
// job's bytes back in job order. Every worker owns a compressor that it gives to the jobs it runs; the
// pool owns one more for jobs run on the submitting thread. One submitting thread, one batch at a time.
class EncodePool {
public:
    // Compresses one tile with the compressor it is given into the byte vector it is given.
    using Job = std::function<bool(JpegCompressor &, std::vector<uint8_t> &)>;

    // 0: defaultWorkerCount of the hardware threads the standard library reports.
    explicit EncodePool(int workers = 0);
    ~EncodePool();
    EncodePool(const EncodePool &) = delete;
    EncodePool &operator=(const EncodePool &) = delete;

    // Runs every job (one job on the calling thread, more on the workers); output i gets job i's bytes.
    // True when every job returned true; a failed job does not stop the others.
    bool run(const std::vector<Job> &jobs, std::vector<std::vector<uint8_t>> &outputs);
    // Runs the jobs in order on the calling thread; stops at the first failure.
    bool runSerial(const std::vector<Job> &jobs, std::vector<std::vector<uint8_t>> &outputs);

    int workerCount() const { return int(workers_.size()); }
    // min(hardware threads - 1, 4), and 1 when the count is 1 or unknown (0).
    static int defaultWorkerCount(unsigned hardwareThreads);

private:
    struct Worker {
        std::thread thread;
        std::unique_ptr<JpegCompressor> compressor;
    };

    void workerLoop(JpegCompressor &compressor);
    void shutdown();
    static void prepareOutputs(std::vector<std::vector<uint8_t>> &outputs, size_t count);

    std::vector<Worker> workers_;
    std::mutex lock_;
    std::condition_variable workSignal_;
    std::condition_variable doneSignal_;
    bool stopping_ = false;
    const std::vector<Job> *batch_ = nullptr;
    std::vector<std::vector<uint8_t>> *outputs_ = nullptr;
    uint64_t next_ = 0;
    uint64_t remaining_ = 0;
    bool failed_ = false;
    std::unique_ptr<JpegCompressor> ownCompressor_;
};

} // namespace Vymora
