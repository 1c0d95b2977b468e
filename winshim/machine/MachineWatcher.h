#pragma once
// The stand-in's one background thread per process: it writes what the process observed (call
// counters and logs) back into the machine file within 100 ms, and it notices changes of the watched
// files for the modules that deliver what Windows pushes: as they are written, through inotify, or
// every 20 ms for a file it cannot watch so. Started by the first observation or watch; between
// those it sleeps. Stopped, with a last flush, when the process exits. Internal to the stand-in.
#include "winshim/machine/FileStamp.h"
#include "winshim/machine/MachineJson.h"

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace winshim {

class MachineWatcher {
public:
    static MachineWatcher &instance();

    // Adds n to the counter of observed at the given member names, such as {"calls", "Map"}.
    void count(const std::string &path, const std::vector<std::string> &counter, int64_t n = 1);
    void record(const std::string &path, const char *log, Json entry);
    void flush();
    int watch(const std::string &path, std::function<void()> onChange);
    void unwatch(int id);

private:
    struct Pending {
        std::string path;
        std::map<std::vector<std::string>, int64_t> counts;
        Json logs = Json::object();
        bool empty() const { return counts.empty() && logs.empty(); }
    };
    struct Watch {
        int id;
        std::string path;
        FileStamp stamp;
        size_t contentHash;
        std::function<void()> onChange;
    };

    MachineWatcher() = default;
    // Called with lock_ held: starts the thread once; moves what is pending for another file aside.
    void prepare(const std::string &path, Pending &other);
    // Called with lock_ held.
    void start();
    void run();
    void stopAtExit();
    // Calls the watches whose files changed since they were last looked at; false when none did.
    bool checkWatches();
    // Called with lock_ held: every watched path under inotify; false when one cannot be.
    bool watchFiles();
    // The files are armed again by their names before the next look.
    void forgetArmedFiles();
    // Sleeps until a watched file is written, the thread is roused, or what is pending falls due;
    // polled (a file not under inotify): UnwatchedPollMs at most.
    void sleep(bool polled);
    void rouse();
    // Called with writing_ held, so that a flush returns only once everything taken before it is
    // in the file, whichever thread took it.
    static void write(const Pending &pending);
    void writeAside(const Pending &other);
    // The hash of the file's text, and in stamp the file's stamp, both taken under the file's lock.
    static size_t contentHash(const std::string &path, FileStamp &stamp);

    std::mutex lock_;
    std::mutex writing_; // taken before lock_, never while holding it
    std::thread thread_;
    bool started_ = false;
    bool stopping_ = false;
    // The thread sleeps without a time limit; only then does an observation need to rouse it.
    bool resting_ = false;
    // When what is pending must be in the file, on the steady clock; 0 while nothing is pending.
    int64_t flushDueNs_ = 0;
    // Written to rouse the thread; read by it.
    int rouseFd_ = -1;
    int changesFd_ = -1;
    // The paths under the inotify watch of changesFd_.
    std::vector<std::string> watchedPaths_;
    Pending pending_;
    std::vector<Watch> watches_;
    int nextId_ = 1;
};

} // namespace winshim
