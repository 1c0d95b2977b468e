#include "server/encoders/EncodePool.h"

#include "server/encoders/JpegCompressor.h"

#include <algorithm>

namespace Vymora {

std::unique_ptr<JpegCompressor> makeJpegCompressor()
{
    return std::make_unique<JpegCompressor>();
}

int EncodePool::defaultWorkerCount(unsigned hardwareThreads)
{
    if (hardwareThreads <= 1)
        return 1;
    return int(std::min(hardwareThreads - 1, 4u));
}

EncodePool::EncodePool(int workers) : ownCompressor_(makeJpegCompressor())
{
    const int count = workers > 0 ? workers : defaultWorkerCount(std::thread::hardware_concurrency());
    workers_.resize(size_t(count));
    for (Worker &worker : workers_) {
        worker.compressor = makeJpegCompressor();
        worker.thread = std::thread(&EncodePool::workerLoop, this, std::ref(*worker.compressor));
    }
}

EncodePool::~EncodePool()
{
    shutdown();
}

void EncodePool::shutdown()
{
    {
        std::lock_guard<std::mutex> guard(lock_);
        stopping_ = true;
    }
    workSignal_.notify_all();
    for (Worker &worker : workers_) {
        if (worker.thread.joinable())
            worker.thread.join();
    }
    ownCompressor_.reset();
    for (Worker &worker : workers_)
        worker.compressor.reset();
}

void EncodePool::prepareOutputs(std::vector<std::vector<uint8_t>> &outputs, size_t count)
{
    outputs.resize(count);
    for (std::vector<uint8_t> &output : outputs)
        output.clear();
}

bool EncodePool::run(const std::vector<Job> &jobs, std::vector<std::vector<uint8_t>> &outputs)
{
    if (jobs.empty()) {
        std::vector<std::vector<uint8_t>>().swap(outputs);
        return true;
    }
    if (jobs.size() == 1) {
        prepareOutputs(outputs, 1);
        return jobs[0](*ownCompressor_, outputs[0]);
    }
    std::unique_lock<std::mutex> guard(lock_);
    doneSignal_.wait(guard, [this] { return batch_ == nullptr; });
    prepareOutputs(outputs, jobs.size());
    batch_ = &jobs;
    outputs_ = &outputs;
    next_ = 0;
    failed_ = false;
    remaining_ = jobs.size();
    workSignal_.notify_all();
    doneSignal_.wait(guard, [this] { return remaining_ == 0; });
    const bool failed = failed_;
    batch_ = nullptr;
    outputs_ = nullptr;
    doneSignal_.notify_all();
    return !failed;
}

bool EncodePool::runSerial(const std::vector<Job> &jobs, std::vector<std::vector<uint8_t>> &outputs)
{
    prepareOutputs(outputs, jobs.size());
    for (size_t i = 0; i < jobs.size(); ++i) {
        if (!jobs[i](*ownCompressor_, outputs[i]))
            return false;
    }
    return true;
}

void EncodePool::workerLoop(JpegCompressor &compressor)
{
    std::unique_lock<std::mutex> guard(lock_);
    for (;;) {
        workSignal_.wait(guard, [this] { return stopping_ || (batch_ && next_ < batch_->size()); });
        if (!batch_ || next_ >= batch_->size())
            return;
        const size_t index = size_t(next_++);
        // The submitter keeps the batch alive and untouched until remaining reaches 0.
        const Job &job = (*batch_)[index];
        std::vector<uint8_t> &output = (*outputs_)[index];
        guard.unlock();
        const bool ok = job(compressor, output);
        guard.lock();
        if (!ok)
            failed_ = true;
        if (--remaining_ == 0)
            doneSignal_.notify_all();
    }
}

} // namespace Vymora
