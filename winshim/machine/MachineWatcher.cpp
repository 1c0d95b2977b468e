#include "winshim/machine/MachineWatcher.h"

#include "winshim/machine/Machine.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <unistd.h>

namespace winshim {

namespace {

// How often a file that cannot be watched through inotify is looked at.
constexpr int64_t UnwatchedPollMs = 20;
constexpr int64_t ObservedFlushNs = 100000000;
// The file's closing after a write and its replacement by another file of the same name. Not each
// write as it is made: the look it caused would wait for the writer's lock, a second sleep per change.
// A write made before a watch was armed shows in the stamps, which are compared before every sleep.
constexpr uint32_t WatchedFileEvents = IN_CLOSE_WRITE | IN_ATTRIB | IN_MOVE_SELF | IN_DELETE_SELF;

int64_t steadyNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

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
        if (flushDueNs_ == 0)
            flushDueNs_ = steadyNs() + ObservedFlushNs;
        rouse = resting_;
    }
    if (rouse)
        this->rouse();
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
        if (flushDueNs_ == 0)
            flushDueNs_ = steadyNs() + ObservedFlushNs;
        rouse = resting_;
    }
    if (rouse)
        this->rouse();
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
    rouseFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    changesFd_ = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    thread_ = std::thread(&MachineWatcher::run, this);
    // Named for whoever counts a process's threads: it is the stand-in's, not the product's.
    pthread_setname_np(thread_.native_handle(), "machine-watch");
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
        flushDueNs_ = 0;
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
        FileStamp stamp;
        const size_t hash = contentHash(path, stamp);
        watches_.push_back({id, path, stamp, hash, std::move(onChange)});
    }
    rouse();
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

size_t MachineWatcher::contentHash(const std::string &path, FileStamp &stamp)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        stamp = FileStamp();
        return 0;
    }
    flock(fd, LOCK_SH);
    stamp = FileStamp::of(fd);
    const std::string text = readMachineText(fd, path);
    close(fd);
    return std::hash<std::string>()(text);
}

bool MachineWatcher::checkWatches()
{
    std::vector<std::function<void()>> due;
    {
        std::lock_guard<std::mutex> hold(lock_);
        // The modules' watches are mostly of the one machine file: each file is looked at and read
        // once a pass, however many watch it.
        struct Look {
            FileStamp stamp;
            bool hashed = false;
            size_t hash = 0;
        };
        std::map<std::string, Look> looked;
        for (Watch &w : watches_) {
            const auto [at, first] = looked.try_emplace(w.path);
            Look &look = at->second;
            if (first)
                look.stamp = FileStamp::ofPath(w.path);
            const FileStamp now = look.stamp;
            if (now == w.stamp && now.settled())
                continue;
            // The stamp looked at without the lock may be of a write still going on: the one kept is
            // taken with the text, so that the writer's next event does not find a stamp of its own
            // write different and deliver the same text twice.
            if (!look.hashed) {
                look.hash = contentHash(w.path, look.stamp);
                look.hashed = true;
            }
            const bool changed = !(look.stamp == w.stamp) || look.hash != w.contentHash;
            w.stamp = look.stamp;
            w.contentHash = look.hash;
            if (changed)
                due.push_back(w.onChange);
        }
    }
    for (const auto &onChange : due)
        onChange();
    return !due.empty();
}

void MachineWatcher::run()
{
    for (;;) {
        bool polled = false;
        {
            std::lock_guard<std::mutex> hold(lock_);
            if (stopping_)
                return;
            polled = !watchFiles() || rouseFd_ < 0;
        }
        // inotify tells only of writes after a file's watch was armed: one made before (while a watch
        // started, or between a file's replacement and its new watch) shows in the stamps alone. So the
        // stamps are compared after every arming and before every sleep; after a change the files are
        // armed and compared again, as one may have been put in place of another meanwhile.
        if (checkWatches())
            forgetArmedFiles();
        else
            sleep(polled);
        bool flushDue = false;
        {
            std::lock_guard<std::mutex> hold(lock_);
            if (stopping_)
                return;
            flushDue = flushDueNs_ != 0 && steadyNs() >= flushDueNs_;
        }
        if (flushDue)
            flush();
    }
}

void MachineWatcher::forgetArmedFiles()
{
    std::lock_guard<std::mutex> hold(lock_);
    watchedPaths_.clear();
}

bool MachineWatcher::watchFiles()
{
    bool all = changesFd_ >= 0;
    // Paths no longer watched are forgotten; their inotify watches end with their files.
    watchedPaths_.erase(std::remove_if(watchedPaths_.begin(), watchedPaths_.end(),
                                       [this](const std::string &path) {
                                           return std::none_of(watches_.begin(), watches_.end(),
                                                               [&](const Watch &w) { return w.path == path; });
                                       }),
                        watchedPaths_.end());
    for (const Watch &w : watches_) {
        // Without a machine file the built-in machine never changes.
        if (w.path.empty())
            continue;
        if (std::find(watchedPaths_.begin(), watchedPaths_.end(), w.path) != watchedPaths_.end())
            continue;
        if (changesFd_ >= 0 && inotify_add_watch(changesFd_, w.path.c_str(), WatchedFileEvents) >= 0)
            watchedPaths_.push_back(w.path);
        else
            all = false;
    }
    return all;
}

void MachineWatcher::sleep(bool polled)
{
    int64_t timeoutMs = -1;
    {
        std::lock_guard<std::mutex> hold(lock_);
        if (flushDueNs_ != 0)
            timeoutMs = std::max<int64_t>(0, (flushDueNs_ - steadyNs() + 999999) / 1000000);
        if (polled)
            timeoutMs = timeoutMs < 0 ? UnwatchedPollMs : std::min(timeoutMs, UnwatchedPollMs);
        resting_ = timeoutMs < 0;
    }
    pollfd fds[2] = {{rouseFd_, POLLIN, 0}, {polled ? -1 : changesFd_, POLLIN, 0}};
    const int ready = ::poll(fds, 2, int(timeoutMs));
    {
        std::lock_guard<std::mutex> hold(lock_);
        resting_ = false;
    }
    if (ready <= 0)
        return;
    uint64_t roused = 0;
    if (rouseFd_ >= 0 && ::read(rouseFd_, &roused, sizeof roused) < 0)
        roused = 0;
    alignas(inotify_event) char buffer[4096];
    bool changed = false;
    for (ssize_t n; changesFd_ >= 0 && (n = ::read(changesFd_, buffer, sizeof buffer)) > 0;)
        changed = true;
    // The paths are watched again by their names: a file replaced by another of the same name (whose
    // old one may live on, open elsewhere) is then the one watched. Watching a file again costs nothing.
    if (changed)
        forgetArmedFiles();
}

void MachineWatcher::rouse()
{
    const uint64_t one = 1;
    if (rouseFd_ >= 0 && ::write(rouseFd_, &one, sizeof one) < 0)
        return;
}

void MachineWatcher::stopAtExit()
{
    {
        std::lock_guard<std::mutex> hold(lock_);
        stopping_ = true;
    }
    rouse();
    if (thread_.joinable())
        thread_.join();
    flush();
}

} // namespace winshim
