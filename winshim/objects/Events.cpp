#include "winshim/machine/Machine.h"
#include "winshim/objects/EventDescriptor.h"
#include "winshim/objects/HandleTable.h"
#include "winshim/objects/ObjectNamespace.h"
#include "winshim/objects/ObjectWait.h"
#include "winshim/objects/Objects.h"
#include "winshim/process/ProcessTable.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <functional>
#include <map>
#include <mutex>
#include <vector>
#include <fcntl.h>
#include <linux/futex.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

// An event's state is a word in memory: the process's own for unnamed events, a shared mapping of
// the event's file for named ones. Every holder keeps a shared flock on that file, so the event
// exists exactly while some process holds it, wherever that process ends. Waiters of all processes
// of the machine sleep on one wake counter (a futex in a shared mapping) that a SetEvent of a named
// event bumps; an unnamed event's set bumps it only while a wait of its own process sleeps on the
// counter for it, as Windows wakes only the waiters of the event set.

namespace {

struct SharedEvent {
    std::atomic<uint32_t> signalled;
    uint32_t manualReset;
};

struct EventObject {
    SharedEvent *shared = nullptr;
    std::atomic<uint32_t> *wake = nullptr;
    int fd = -1;
    winshim::ObjectPath path;
    // An unnamed event's descriptor, readable while the event is set: the way an event loop watches
    // the event as Windows would let it wait on the handle.
    int readyFd = -1;
    // The socket tied to the event by WSAEventSelect, -1 for none: the event counts as set while the
    // socket has bytes to read or its peer has gone. Guarded by the socket table's lock.
    int socketFd = -1;
    // The waits that sleep on the wake counter for this unnamed event (see CounterWaits).
    std::atomic<int> counterWaits{0};
};

// Marks the events of a wait on the wake counter as waited for, for the wait's duration: a set of an
// unnamed one then bumps the counter. Marked before the wait first looks at them, so a set either finds the
// mark or happens before that look.
class CounterWaits {
public:
    CounterWaits(EventObject **events, DWORD count) : events_(events), count_(count)
    {
        for (DWORD i = 0; i < count_; ++i)
            events_[i]->counterWaits.fetch_add(1);
    }
    ~CounterWaits()
    {
        for (DWORD i = 0; i < count_; ++i)
            events_[i]->counterWaits.fetch_sub(1);
    }
    CounterWaits(const CounterWaits &) = delete;
    CounterWaits &operator=(const CounterWaits &) = delete;

private:
    EventObject **events_;
    DWORD count_;
};

// Which event each tied socket is tied to.
struct SocketTies {
    std::mutex mutex;
    std::map<int, EventObject *> bySocket;
};

SocketTies &socketTies()
{
    static SocketTies *ties = new SocketTies;
    return *ties;
}

void untieSocketLocked(SocketTies &ties, int socketFd)
{
    const auto found = ties.bySocket.find(socketFd);
    if (found == ties.bySocket.end())
        return;
    found->second->socketFd = -1;
    ties.bySocket.erase(found);
}

int tiedSocket(EventObject *event)
{
    SocketTies &ties = socketTies();
    std::lock_guard<std::mutex> lock(ties.mutex);
    return event->socketFd;
}

void markReady(EventObject *event)
{
    if (event->readyFd < 0)
        return;
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = write(event->readyFd, &one, sizeof one);
}

void clearReady(EventObject *event)
{
    if (event->readyFd < 0)
        return;
    uint64_t count = 0;
    [[maybe_unused]] const ssize_t taken = read(event->readyFd, &count, sizeof count);
}

std::atomic<uint32_t> *mapWord(int fd, size_t size)
{
    if (ftruncate(fd, off_t(size)) != 0)
        return nullptr;
    void *memory = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    return memory == MAP_FAILED ? nullptr : static_cast<std::atomic<uint32_t> *>(memory);
}

struct WakeCounters {
    std::mutex mutex;
    std::map<std::string, std::atomic<uint32_t> *> byRoot;
    std::atomic<uint32_t> processOnly{0};
};

WakeCounters &wakeCounterTable()
{
    static WakeCounters *table = new WakeCounters;
    return *table;
}

// Every wake counter this process has mapped, and its own.
std::vector<std::atomic<uint32_t> *> wakeCounters()
{
    WakeCounters &table = wakeCounterTable();
    std::lock_guard<std::mutex> lock(table.mutex);
    std::vector<std::atomic<uint32_t> *> words{&table.processOnly};
    for (const auto &entry : table.byRoot)
        words.push_back(entry.second);
    return words;
}

// The wake counter of a machine's objects, mapped once per process and kept for its life.
std::atomic<uint32_t> *wakeCounter(const std::string &root)
{
    WakeCounters &table = wakeCounterTable();
    std::lock_guard<std::mutex> lock(table.mutex);
    auto &counters = table.byRoot;
    std::atomic<uint32_t> &processOnly = table.processOnly;
    auto found = counters.find(root);
    if (found != counters.end())
        return found->second;
    std::atomic<uint32_t> *word = nullptr;
    const int fd = open((root + "/wake").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0) {
        word = mapWord(fd, sizeof(uint32_t));
        close(fd);
    }
    if (!word)
        word = &processOnly;
    counters.emplace(root, word);
    return word;
}

void wakeAll(std::atomic<uint32_t> *word)
{
    word->fetch_add(1);
    syscall(SYS_futex, reinterpret_cast<uint32_t *>(word), FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0);
}

void sleepUntilWoken(std::atomic<uint32_t> *word, uint32_t seen, const timespec *timeout)
{
    syscall(SYS_futex, reinterpret_cast<uint32_t *>(word), FUTEX_WAIT, seen, timeout, nullptr, 0);
}

// Opens an existing event that some process still holds and joins its holders. A file left by
// processes that have all gone is removed. Called with the folder locked.
int openHeld(const std::string &file)
{
    const int fd = open(file.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return -1;
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
        unlink(file.c_str());
        close(fd);
        return -1;
    }
    flock(fd, LOCK_SH);
    return fd;
}

int createFresh(const std::string &file)
{
    const int fd = open(file.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0)
        flock(fd, LOCK_SH);
    return fd;
}

HANDLE addEvent(EventObject *event)
{
    HANDLE handle = winshim::addHandle(winshim::HandleKind::Event, event->fd, event);
    if (!handle)
        winshim::closeEventObject(event);
    return handle;
}

HANDLE createUnnamed(BOOL manualReset, BOOL initialState)
{
    auto *event = new EventObject;
    event->shared = new SharedEvent{{initialState ? 1u : 0u}, manualReset ? 1u : 0u};
    event->wake = wakeCounter(winshim::objectRoot());
    event->readyFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (initialState)
        markReady(event);
    SetLastError(ERROR_SUCCESS);
    return addEvent(event);
}

// Creates (create true) or opens the named event; existed tells which happened.
HANDLE namedEvent(LPCWSTR name, bool create, BOOL manualReset, BOOL initialState)
{
    auto *event = new EventObject;
    if (!winshim::resolveObjectName(name, "event", event->path)) {
        delete event;
        return nullptr;
    }
    winshim::FolderLock lock(event->path.folder);
    event->fd = lock.locked() ? openHeld(event->path.file) : -1;
    const bool existed = event->fd >= 0;
    if (!existed && create)
        event->fd = createFresh(event->path.file);
    if (event->fd < 0) {
        SetLastError(create ? ERROR_ACCESS_DENIED : ERROR_FILE_NOT_FOUND);
        delete event;
        return nullptr;
    }
    event->shared = reinterpret_cast<SharedEvent *>(mapWord(event->fd, sizeof(SharedEvent)));
    if (!event->shared) {
        close(event->fd);
        delete event;
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    if (!existed) {
        event->shared->manualReset = manualReset ? 1u : 0u;
        event->shared->signalled.store(initialState ? 1u : 0u);
    }
    event->wake = wakeCounter(winshim::objectRoot());
    HANDLE handle = addEvent(event);
    if (handle)
        SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return handle;
}

EventObject *findEvent(HANDLE handle)
{
    winshim::HandleEntry entry;
    if (!winshim::findHandle(handle, winshim::HandleKind::Event, entry))
        return nullptr;
    return static_cast<EventObject *>(entry.object);
}

// Takes a signalled event: an auto-reset event is reset by the wait that sees it.
bool takeSignal(EventObject *event)
{
    if (event->shared->manualReset)
        return event->shared->signalled.load() != 0;
    uint32_t expected = 1;
    if (!event->shared->signalled.compare_exchange_strong(expected, 0))
        return false;
    clearReady(event);
    return true;
}

// An unnamed event's signal, taken as a wait takes it. Its descriptor is emptied first and marked
// again when the signal stays (a manual-reset event): a descriptor left readable by a set that an
// earlier wait took would otherwise end every poll at once.
bool takeReady(EventObject *event)
{
    clearReady(event);
    if (!takeSignal(event))
        return false;
    if (event->shared->manualReset)
        markReady(event);
    return true;
}

// Waits for unnamed events with poll on their descriptors and tied sockets: only a set of one of these
// events, or its socket, wakes this waiter, where the machine-wide wake counter would wake every waiter
// of the machine at every SetEvent.
DWORD pollForEvents(DWORD count, EventObject **events, DWORD milliseconds)
{
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(milliseconds);
    pollfd fds[2 * MAXIMUM_WAIT_OBJECTS];
    for (;;) {
        nfds_t n = 0;
        for (DWORD i = 0; i < count; ++i) {
            if (takeReady(events[i]))
                return WAIT_OBJECT_0 + i;
            fds[n++] = {events[i]->readyFd, POLLIN, 0};
            fds[n++] = {tiedSocket(events[i]), POLLIN | POLLRDHUP, 0};
        }
        int timeoutMs = -1;
        if (milliseconds != INFINITE) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
            timeoutMs = int(std::clamp<int64_t>(left, 0, INT_MAX));
        }
        const int woken = poll(fds, n, timeoutMs);
        for (DWORD i = 0; i < count; ++i)
            if (woken > 0 && fds[2 * i + 1].fd >= 0 && fds[2 * i + 1].revents != 0)
                return WAIT_OBJECT_0 + i;
        if (woken == 0)
            return WAIT_TIMEOUT;
    }
}

} // namespace

namespace winshim {

void closeEventObject(void *object)
{
    auto *event = static_cast<EventObject *>(object);
    {
        SocketTies &ties = socketTies();
        std::lock_guard<std::mutex> lock(ties.mutex);
        if (event->socketFd >= 0)
            untieSocketLocked(ties, event->socketFd);
    }
    if (event->readyFd >= 0)
        close(event->readyFd);
    if (event->fd < 0) {
        delete event->shared;
        delete event;
        return;
    }
    FolderLock lock(event->path.folder);
    if (lock.locked() && flock(event->fd, LOCK_EX | LOCK_NB) == 0)
        unlink(event->path.file.c_str());
    munmap(event->shared, sizeof(SharedEvent));
    close(event->fd);
    delete event;
}

} // namespace winshim

HANDLE WINAPI CreateEventW(LPSECURITY_ATTRIBUTES, BOOL manualReset, BOOL initialState, LPCWSTR name)
{
    winshim::Json fault;
    if (winshim::takeFault("CreateEventW", fault)) {
        SetLastError(DWORD(winshim::intOf(winshim::member(fault, "lastError"), ERROR_NOT_ENOUGH_MEMORY)));
        return nullptr;
    }
    if (!name)
        return createUnnamed(manualReset, initialState);
    return namedEvent(name, true, manualReset, initialState);
}

HANDLE WINAPI OpenEventW(DWORD, BOOL, LPCWSTR name)
{
    return namedEvent(name, false, FALSE, FALSE);
}

BOOL WINAPI SetEvent(HANDLE handle)
{
    EventObject *event = findEvent(handle);
    if (!event)
        return FALSE;
    event->shared->signalled.store(1);
    markReady(event);
    // Waits of other processes may sleep on a named event; an unnamed one's own process knows its waits.
    if (event->fd >= 0 || event->counterWaits.load() > 0)
        wakeAll(event->wake);
    return TRUE;
}

BOOL WINAPI ResetEvent(HANDLE handle)
{
    EventObject *event = findEvent(handle);
    if (!event)
        return FALSE;
    event->shared->signalled.store(0);
    clearReady(event);
    return TRUE;
}

namespace winshim {

DWORD waitForObjects(DWORD count, const HANDLE *objects, DWORD milliseconds, const std::function<bool()> &ready)
{
    if (count > MAXIMUM_WAIT_OBJECTS || (count > 0 && !objects) || (count == 0 && !ready)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    EventObject *events[MAXIMUM_WAIT_OBJECTS];
    // The machine's own counter only for a wait on no object: looking its folder up costs a system call
    // a wait, and a session waits many times a second.
    std::atomic<uint32_t> *wake = count == 0 ? wakeCounter(winshim::objectRoot()) : nullptr;
    bool oneCounter = true;
    bool allUnnamed = count > 0;
    for (DWORD i = 0; i < count; ++i) {
        events[i] = findEvent(objects[i]);
        if (!events[i])
            return WAIT_FAILED;
        wake = i == 0 ? events[0]->wake : wake;
        oneCounter = oneCounter && events[i]->wake == wake;
        allUnnamed = allUnnamed && events[i]->readyFd >= 0;
    }
    if (allUnnamed && !ready)
        return pollForEvents(count, events, milliseconds);
    const CounterWaits marked(events, count);
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(milliseconds);
    for (;;) {
        const uint32_t seen = wake->load();
        for (DWORD i = 0; i < count; ++i)
            if (takeSignal(events[i]))
                return WAIT_OBJECT_0 + i;
        if (ready && ready())
            return WAIT_OBJECT_0 + count;
        // Events of different machines share no counter: look again every 10 ms.
        auto step = std::chrono::nanoseconds(oneCounter ? std::chrono::hours(1) : std::chrono::milliseconds(10));
        if (milliseconds != INFINITE) {
            const auto left = deadline - Clock::now();
            if (left <= Clock::duration::zero())
                return WAIT_TIMEOUT;
            step = std::min(step, std::chrono::duration_cast<std::chrono::nanoseconds>(left));
        }
        const timespec timeout{time_t(step.count() / 1000000000), long(step.count() % 1000000000)};
        sleepUntilWoken(wake, seen, &timeout);
    }
}

int eventDescriptor(HANDLE handle)
{
    EventObject *event = findEvent(handle);
    return event ? event->readyFd : -1;
}

bool selectSocketEvent(int socketFd, HANDLE handle)
{
    EventObject *event = handle ? findEvent(handle) : nullptr;
    if (handle && (!event || event->readyFd < 0))
        return false;
    SocketTies &ties = socketTies();
    std::lock_guard<std::mutex> lock(ties.mutex);
    untieSocketLocked(ties, socketFd);
    if (!event)
        return true;
    if (event->socketFd >= 0)
        untieSocketLocked(ties, event->socketFd);
    event->socketFd = socketFd;
    ties.bySocket[socketFd] = event;
    return true;
}

void wakeObjectWaiters()
{
    for (std::atomic<uint32_t> *word : wakeCounters())
        wakeAll(word);
}

} // namespace winshim

DWORD WINAPI WaitForMultipleObjects(DWORD count, const HANDLE *objects, BOOL waitAll, DWORD milliseconds)
{
    if (count == 0 || waitAll) {
        SetLastError(waitAll ? ERROR_NOT_SUPPORTED : ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    return winshim::waitForObjects(count, objects, milliseconds, nullptr);
}

DWORD WINAPI WaitForSingleObject(HANDLE object, DWORD milliseconds)
{
    DWORD processResult = WAIT_FAILED;
    if (winshim::waitForProcess(object, milliseconds, processResult))
        return processResult;
    return WaitForMultipleObjects(1, &object, FALSE, milliseconds);
}
