#include "winshim/machine/MachineWatcher.h"

#include "winshim/machine/Machine.h"

#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace winshim {

namespace {

constexpr auto tick = std::chrono::milliseconds(20);
constexpr int ticksPerFlush = 5;

} // namespace

MachineWatcher &MachineWatcher::instance()
{
    // Never destroyed: product threads may still observe while the process exits.
    static MachineWatcher *watcher = new MachineWatcher;
    return *watcher;
}

void MachineWatcher::count(const std::string &path, const std::vector<std::string> &counter, int64_t n)
{
    Pending other;
    bool rouse = false;
    {
        std::lock_guard<std::mutex> hold(lock_);
        prepare(path, other);
        pending_.counts[counter] += n;
        rouse = resting_;
    }
    if (rouse)
        wake_.notify_all();
    writeAside(other);
}

void MachineWatcher::record(const std::string &path, const char *log, Json entry)
{
    Pending other;
    bool rouse = false;
    {
        std::lock_guard<std::mutex> hold(lock_);
        prepare(path, other);
        pending_.logs[log].push_back(std::move(entry));
        rouse = resting_;
    }
    if (rouse)
        wake_.notify_all();
    writeAside(other);
}

void MachineWatcher::prepare(const std::string &path, Pending &other)
{
    if (pending_.path != path) {
        std::swap(other, pending_);
        pending_.path = path;
    }
    start();
}

void MachineWatcher::start()
{
    if (started_ || stopping_)
        return;
    started_ = true;
    thread_ = std::thread(&MachineWatcher::run, this);
    std::atexit([] { instance().stopAtExit(); });
}

void MachineWatcher::writeAside(const Pending &other)
{
    if (other.empty())
        return;
    std::lock_guard<std::mutex> writing(writing_);
    write(other);
}

void MachineWatcher::flush()
{
    std::lock_guard<std::mutex> writing(writing_);
    Pending taken;
    {
        std::lock_guard<std::mutex> hold(lock_);
        taken.path = pending_.path;
        std::swap(taken.counts, pending_.counts);
        std::swap(taken.logs, pending_.logs);
    }
    write(taken);
}

void MachineWatcher::write(const Pending &pending)
{
    if (pending.path.empty() || pending.empty())
        return;
    updateMachineAt(pending.path, [&](Json &machine) {
        Json &observed = machine["observed"];
        if (!observed.is_object())
            observed = Json::object();
        for (const auto &counted : pending.counts) {
            Json *slot = &observed;
            for (const std::string &name : counted.first) {
                if (!slot->is_object())
                    *slot = Json::object();
                slot = &(*slot)[name];
            }
            *slot = intOf(*slot) + counted.second;
        }
        for (auto log = pending.logs.begin(); log != pending.logs.end(); ++log) {
            Json &entries = observed[log.key()];
            if (!entries.is_array())
                entries = Json::array();
            for (const Json &entry : log.value())
                entries.push_back(entry);
        }
    });
}

int MachineWatcher::watch(const std::string &path, std::function<void()> onChange)
{
    int id = 0;
    {
        std::lock_guard<std::mutex> hold(lock_);
        start();
        id = nextId_++;
        watches_.push_back({id, path, FileStamp::ofPath(path), contentHash(path), std::move(onChange)});
    }
    wake_.notify_all();
    return id;
}

void MachineWatcher::unwatch(int id)
{
    std::lock_guard<std::mutex> hold(lock_);
    for (auto it = watches_.begin(); it != watches_.end(); ++it) {
        if (it->id == id) {
            watches_.erase(it);
            return;
        }
    }
}

size_t MachineWatcher::contentHash(const std::string &path)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    flock(fd, LOCK_SH);
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;)
        text.append(buffer, size_t(n));
    close(fd);
    return std::hash<std::string>()(text);
}

void MachineWatcher::checkWatches()
{
    std::vector<std::function<void()>> due;
    {
        std::lock_guard<std::mutex> hold(lock_);
        for (Watch &w : watches_) {
            const FileStamp now = FileStamp::ofPath(w.path);
            if (now == w.stamp && now.settled())
                continue;
            const size_t hash = contentHash(w.path);
            const bool changed = !(now == w.stamp) || hash != w.contentHash;
            w.stamp = now;
            w.contentHash = hash;
            if (changed)
                due.push_back(w.onChange);
        }
    }
    for (const auto &onChange : due)
        onChange();
}

void MachineWatcher::run()
{
    for (int ticks = 1;; ++ticks) {
        {
            std::unique_lock<std::mutex> hold(lock_);
            // Nothing watched and nothing to write: each tick would find nothing, and an idle process
            // would still wake 50 times a second. The thread rests until a watch or an observation.
            resting_ = true;
            wake_.wait(hold, [this] { return stopping_ || !watches_.empty() || !pending_.empty(); });
            resting_ = false;
            if (wake_.wait_for(hold, tick, [this] { return stopping_; }))
                return;
        }
        checkWatches();
        if (ticks % ticksPerFlush == 0)
            flush();
    }
}

void MachineWatcher::stopAtExit()
{
    {
        std::lock_guard<std::mutex> hold(lock_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable())
        thread_.join();
    flush();
}

} // namespace winshim
