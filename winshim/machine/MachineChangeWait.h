#pragma once
// A wait for the next write of the machine file, for stand-in calls that block until something
// happens on the machine (a present, a pointer move) as Windows blocks until its compositor has news.
// The watch begins at construction: a write between construction and wait() ends the wait at once,
// so a caller constructs it before it looks at the machine. Internal to the stand-in.
#include <chrono>
#include <cstdint>

namespace winshim {

class MachineChangeWait {
public:
    // What ends a wait: each write as it is made, or only a writer's close after writing (with the
    // file's replacement either way). A reader woken by a write in progress waits for the writer's lock
    // and sleeps a second time; one that blocks until the machine has news, and then reads it, is woken
    // once, as the writer is done.
    enum class Wake { EachWrite, FinishedWrite };

    explicit MachineChangeWait(Wake wake = Wake::EachWrite);
    ~MachineChangeWait();
    MachineChangeWait(const MachineChangeWait &) = delete;
    MachineChangeWait &operator=(const MachineChangeWait &) = delete;

    // Returns once the machine file was written (or replaced) since the last return, or at deadline.
    // False when it is known that nothing was written: the deadline passed first, or there is no
    // machine file to write. True when the machine may have changed and is worth another look.
    bool wait(std::chrono::steady_clock::time_point deadline);
    // The same without waiting: true when the file was written (or replaced) since the last return,
    // or when that cannot be known because the file is not watched. One read of an empty queue when
    // nothing happened, where a look at the file's stamp would look its path up.
    bool takeChange();
    // Whether writes of the file are seen as they happen; a file missing or replaced by nothing is not.
    bool watching() const { return fd_ >= 0 && watched_; }

private:
    bool watch();
    // Takes the events that arrived; true when there were any.
    bool drain();

    uint32_t events_;
    int fd_ = -1;
    bool watched_ = false;
};

} // namespace winshim
