#include "winshim/machine/Machine.h"

#include "winshim/machine/KeptMapping.h"
#include "winshim/machine/MachineChangeWait.h"
#include "winshim/machine/MachineWatcher.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <memory>
#include <mutex>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <thread>
#include <unistd.h>

namespace winshim {

namespace {

const char defaultMachineText[] = R"({
  "nativeMachine": "x64",
  "windowsBuild": 22631,
  "elevated": true,
  "registry": {
    "HKLM\\HARDWARE\\DESCRIPTION\\System\\BIOS": {
      "SystemManufacturer": "Halvorne Test Systems Ltd.",
      "BaseBoardManufacturer": "Halvorne Test Systems Ltd.",
      "SystemProductName": "Workstation One",
      "SystemVersion": "1.0",
      "SystemFamily": "Workstation"
    }
  },
  "devices": [],
  "faults": {},
  "monitors": [{
    "name": "\\\\.\\DISPLAY1",
    "description": "Built-in Panel",
    "devicePath": "\\\\?\\DISPLAY#HTS1920#4&1a2b3c4d&0&UID4352#{e6f07b5f-ee97-4a90-b076-33f57bf4eaa7}",
    "builtIn": true,
    "x": 0, "y": 0, "width": 1920, "height": 1200,
    "rotation": 1, "format": 87, "dpi": 144, "refresh": 60,
    "primary": true, "attached": true
  }],
  "pointer": {"x": 960, "y": 600, "visible": true},
  "keyboard": {"layout": "en-US", "capsLock": false}
})";

// Never destroyed: the machine watcher's thread reads settings until the watcher's own exit handler
// stops it, which runs after the destructors of statics first used after the watcher started.
const Json &defaultMachine()
{
    static const Json *machine = new Json(parseJson(defaultMachineText));
    return *machine;
}

const char *machinePath()
{
    const char *path = std::getenv("WINSHIM_MACHINE");
    return path && *path ? path : nullptr;
}

// The whole file from its start, in one allocation when its size holds while it is read.
std::string readAll(int fd)
{
    struct stat info {};
    std::string text(fstat(fd, &info) == 0 && info.st_size > 0 ? size_t(info.st_size) : 0, '\0');
    size_t done = 0;
    for (ssize_t n; done < text.size() && (n = pread(fd, &text[done], text.size() - done, off_t(done))) > 0;)
        done += size_t(n);
    text.resize(done);
    char buffer[4096];
    for (ssize_t n; (n = pread(fd, buffer, sizeof buffer, off_t(text.size()))) > 0;)
        text.append(buffer, size_t(n));
    return text;
}

// Reads the file from its start into the rows, a batch of rows per call; returns the bytes read.
size_t readRows(int fd, uint8_t *first, size_t rowBytes, size_t pitch, size_t rows)
{
    constexpr size_t batch = 256;
    iovec parts[batch];
    size_t done = 0;
    for (size_t row = 0; row < rows; row += batch) {
        const size_t count = std::min(batch, rows - row);
        for (size_t i = 0; i < count; ++i)
            parts[i] = {first + (row + i) * pitch, rowBytes};
        const ssize_t n = preadv(fd, parts, int(count), off_t(done));
        if (n <= 0)
            break;
        done += size_t(n);
        if (size_t(n) < count * rowBytes)
            break;
    }
    return done;
}

// Writes text at the file's position; false when it could not all be written.
bool writeAppending(int fd, const std::string &text)
{
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n <= 0)
            return false;
        done += size_t(n);
    }
    return true;
}

// Writes text over the file from its start, then, after a pause of pauseMs, cuts off what a longer text
// left behind. The file is not emptied first: ext4 puts a file that was emptied and written again out
// to the disk when it is closed, and the machine file is rewritten many times a second.
bool writeAll(int fd, const std::string &text, int64_t pauseMs = 0)
{
    if (lseek(fd, 0, SEEK_SET) != 0 || !writeAppending(fd, text))
        return false;
    if (pauseMs > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
    struct stat info {};
    if (fstat(fd, &info) != 0)
        return false;
    return info.st_size <= off_t(text.size()) || ftruncate(fd, off_t(text.size())) == 0;
}

// A program killed while it rewrites the machine file would leave the file cut short, and every
// member lost. A rewrite therefore first puts the whole new text beside the file, under a name it takes
// only once complete, and removes it once the file holds the text. Whoever holds the file's lock and
// finds that text took over from a writer that died: it is the machine, and the next rewrite puts it
// in place.
std::string pendingPathOf(const std::string &path)
{
    return path + ".writing";
}

bool writeWholeFile(const std::string &path, const std::string &text)
{
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    const bool written = writeAll(fd, text);
    close(fd);
    return written;
}

// Rewrites the machine file, its exclusive lock held; the rewrite pauses for pauseMs where a kill
// leaves the file itself unreadable.
bool writeMachineText(int fd, const std::string &path, const std::string &text, int64_t pauseMs)
{
    const std::string pending = pendingPathOf(path);
    const std::string next = pending + ".next";
    if (!writeWholeFile(next, text) || rename(next.c_str(), pending.c_str()) != 0)
        return false;
    if (!writeAll(fd, text, pauseMs))
        return false;
    unlink(pending.c_str());
    return true;
}

// The last parse of the machine file, kept until the file is written again. A watch of the file
// tells of each write; without one (no watch to be had) the file's stamp does.
struct MachineCache {
    std::mutex lock;
    std::string path;
    std::unique_ptr<MachineChangeWait> writes;
    FileStamp stamp;
    // Another file was put in place of the one last read, after its read began: read again.
    bool replaced = false;
    Json machine = Json::object();
    uint64_t generation = 0;
};

MachineCache &cache()
{
    static MachineCache *instance = new MachineCache;
    return *instance;
}

// Parses the machine file; read is called once its text is read, the file's lock still held.
Json readMachineFile(const char *path, FileStamp &stamp, const std::function<void()> &read)
{
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        stamp = FileStamp();
        return Json::object();
    }
    flock(fd, LOCK_SH);
    stamp = FileStamp::of(fd);
    const std::string text = readMachineText(fd, path);
    read();
    close(fd);
    Json machine = parseJson(text);
    return machine.is_object() ? machine : Json::object();
}

// Called with the machine file's lock held, once its text is read. Every write the text holds was made
// under that lock and told of before the lock was let go: its news is taken now, so that a writer's
// later events (a rewrite tells of itself more than once) do not make the next look parse the same
// text again. Renaming another file over the machine file takes no lock: if that happened since the
// read began, the next look reads again.
void takeWritesRead(MachineCache &c, const char *path)
{
    c.writes->takeChange();
    c.replaced = !(FileStamp::ofPath(path) == c.stamp);
}

// Whether the cached parse may be out of date. A stamp can miss two writes of equal size within one
// tick of the file clock, so a file written moments ago is read again until it has settled.
bool cacheStale(MachineCache &c, const char *path)
{
    if (c.path != path || c.replaced)
        return true;
    if (c.writes && c.writes->watching())
        return c.writes->takeChange();
    const FileStamp now = FileStamp::ofPath(path);
    return !now.settled() || !(now == c.stamp);
}

// Parses the machine file at path again when it changed; called with the cache's lock held. An idle
// program asks many times a second; while nothing writes the file, asking costs no file look-up.
void refreshCache(MachineCache &c, const char *path)
{
    if (!cacheStale(c, path))
        return;
    // The watch begins before the read, so that a write during the read is noticed next time.
    if (c.path != path || !c.writes || !c.writes->watching())
        c.writes = std::make_unique<MachineChangeWait>();
    c.path = path;
    c.machine = readMachineFile(path, c.stamp, [&c, path] { takeWritesRead(c, path); });
    ++c.generation;
}

// The member key of the machine file at path, parsing the file again only when it changed.
Json cachedMember(const char *path, const std::string &key)
{
    MachineCache &c = cache();
    std::lock_guard<std::mutex> hold(c.lock);
    refreshCache(c, path);
    return member(c.machine, key);
}

// A file beside the machine file, or the absolute path name names.
std::string besideMachine(const std::string &name)
{
    return !name.empty() && name[0] == '/' ? name : machineFolder() + "/" + name;
}

bool listed(const Json &names, const char *api)
{
    for (const Json &name : elements(names))
        if (name.is_string() && name.get<std::string>() == api)
            return true;
    return false;
}

// Whether the calls of api are counted, and its fault entry, from one look at the machine: the capture
// asks for every call it makes, many times a second. The built-in machine lists neither.
void lookUpFault(const char *api, bool &counted, Json &fault)
{
    const char *path = machinePath();
    counted = false;
    fault = Json();
    if (!path)
        return;
    MachineCache &c = cache();
    std::lock_guard<std::mutex> hold(c.lock);
    refreshCache(c, path);
    counted = listed(member(c.machine, "countCalls"), api);
    fault = member(member(c.machine, "faults"), api);
}

// Members of a fault entry that only shape when and how long it applies, and what arrives meanwhile.
bool forcesOutcome(const Json &fault)
{
    for (auto it = fault.begin(); it != fault.end(); ++it)
        if (it.key() != "times" && it.key() != "delay" && it.key() != "raise")
            return true;
    return fault.empty();
}

// Takes one of the calls that api's counted entry in machine applies to; false when none is left.
bool takeCountedCall(Json &machine, const char *api)
{
    const Json &entry = member(member(machine, "faults"), api);
    const int64_t left = intOf(member(entry, "times"));
    if (!entry.is_object() || left <= 0)
        return false;
    machine["faults"][api]["times"] = left - 1;
    return true;
}

bool takeCounted(const char *api, Json &fault)
{
    bool due = false;
    updateMachine([&](Json &machine) {
        fault = member(member(machine, "faults"), api);
        due = takeCountedCall(machine, api);
    });
    return due;
}

// The fault plan's pause for the rewrite of machine, taken from the machine about to be written: the
// writer holds the lock that a look at the plan through takeFault would wait for. A counted entry's
// count goes down in the text written.
int64_t takeRewritePause(Json &machine)
{
    const Json entry = member(member(machine, "faults"), kMachineRewriteFault);
    if (!entry.is_object())
        return 0;
    if (!member(entry, "times").is_null() && !takeCountedCall(machine, kMachineRewriteFault))
        return 0;
    return intOf(member(entry, "delay"));
}

} // namespace

std::string readMachineText(int fd, const std::string &path)
{
    const int pending = open(pendingPathOf(path).c_str(), O_RDONLY | O_CLOEXEC);
    if (pending < 0)
        return readAll(fd);
    std::string text = readAll(pending);
    close(pending);
    return text;
}

Json machineSetting(const std::string &key)
{
    const char *path = machinePath();
    const Json own = path ? cachedMember(path, key) : Json();
    return own.is_null() ? member(defaultMachine(), key) : own;
}

uint64_t machineGeneration()
{
    int64_t stamp = 0;
    return machineGeneration(stamp);
}

uint64_t machineGeneration(int64_t &stamp)
{
    const char *path = machinePath();
    if (!path) {
        stamp = machineStamp();
        return 0;
    }
    MachineCache &c = cache();
    std::lock_guard<std::mutex> hold(c.lock);
    refreshCache(c, path);
    stamp = intOf(member(c.machine, "stamp"));
    return c.generation;
}

std::string machineFolder()
{
    const char *path = machinePath();
    if (!path)
        return std::string();
    const std::string file = path;
    const size_t slash = file.rfind('/');
    return slash == std::string::npos ? std::string(".") : file.substr(0, slash);
}

namespace {

// Calls read with the file beside the machine file open (-1 when it is missing), under the machine's
// shared lock, so that a test's write of pixels and its present are seen together.
void readBesideLocked(const std::string &name, const std::function<void(int fd)> &read)
{
    const char *path = machinePath();
    const int lockFd = path ? open(path, O_RDONLY | O_CLOEXEC) : -1;
    if (lockFd >= 0)
        flock(lockFd, LOCK_SH);
    const int fd = path ? open(besideMachine(name).c_str(), O_RDONLY | O_CLOEXEC) : -1;
    read(fd);
    if (fd >= 0)
        close(fd);
    if (lockFd >= 0)
        close(lockFd);
}

} // namespace

std::string readBesideMachine(const std::string &name)
{
    std::string bytes;
    readBesideLocked(name, [&](int fd) {
        if (fd >= 0)
            bytes = readAll(fd);
    });
    return bytes;
}

void readBesideMachineRows(const std::string &name, uint8_t *first, size_t rowBytes, size_t pitch, size_t rows)
{
    size_t done = 0;
    readBesideLocked(name, [&](int fd) {
        if (fd >= 0)
            done = readRows(fd, first, rowBytes, pitch, rows);
    });
    for (size_t row = done / rowBytes; row < rows; ++row) {
        const size_t kept = row == done / rowBytes ? done % rowBytes : 0;
        std::memset(first + row * pitch + kept, 0, rowBytes - kept);
    }
}

namespace {

// The framebuffers the spans were read from, each kept mapped for the next read.
struct KeptMappings {
    std::mutex lock;
    std::map<std::string, std::unique_ptr<KeptMapping>> files;
};

KeptMappings &keptMappings()
{
    static KeptMappings *instance = new KeptMappings;
    return *instance;
}

} // namespace

// A present changes a few rows of a large picture: reading each row with a system call of its own, or
// the rows with the bytes between them in one, costs many times the copy of the rows themselves. The
// file stays mapped from one read to the next and the rows are copied out of the mapping, under the
// machine's lock, which every writer of the file holds, so that its length holds while they are read.
void readBesideMachineSpans(const std::string &name, const std::vector<BesideSpan> &spans)
{
    const char *path = machinePath();
    const int lockFd = path ? open(path, O_RDONLY | O_CLOEXEC) : -1;
    if (lockFd >= 0)
        flock(lockFd, LOCK_SH);
    {
        KeptMappings &kept = keptMappings();
        std::lock_guard<std::mutex> hold(kept.lock);
        std::unique_ptr<KeptMapping> &file = kept.files[name];
        if (!file)
            file = std::make_unique<KeptMapping>();
        const bool mapped = path && file->refresh(besideMachine(name));
        for (const BesideSpan &span : spans) {
            const size_t size = mapped ? file->size() : 0;
            const size_t present = span.offset < size ? std::min(span.size, size - span.offset) : 0;
            if (present)
                std::memcpy(span.to, file->bytes() + span.offset, present);
            std::memset(span.to + present, 0, span.size - present);
        }
    }
    if (lockFd >= 0)
        close(lockFd);
}

bool mapBesideMachine(const std::string &name, const std::function<void(const uint8_t *bytes, size_t size)> &read)
{
    const char *path = machinePath();
    if (!path)
        return false;
    const int lockFd = open(path, O_RDONLY | O_CLOEXEC);
    if (lockFd >= 0)
        flock(lockFd, LOCK_SH);
    const std::string file = besideMachine(name);
    const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat info {};
    void *mapped = MAP_FAILED;
    if (fd >= 0 && fstat(fd, &info) == 0 && info.st_size > 0)
        mapped = mmap(nullptr, size_t(info.st_size), PROT_READ, MAP_SHARED, fd, 0);
    if (fd >= 0)
        close(fd);
    if (mapped != MAP_FAILED) {
        read(static_cast<const uint8_t *>(mapped), size_t(info.st_size));
        munmap(mapped, size_t(info.st_size));
    }
    if (lockFd >= 0)
        close(lockFd);
    return mapped != MAP_FAILED;
}

bool writeBesideMachine(const std::string &name, const std::string &bytes)
{
    return writeBesideMachine(name, [&bytes](const BesidePut &put) { put(bytes.data(), bytes.size()); });
}

namespace {

// Writes size bytes at offset at; false when they could not all be written.
bool writeAt(int fd, const char *bytes, size_t size, off_t at)
{
    for (size_t done = 0; done < size;) {
        const ssize_t n = pwrite(fd, bytes + done, size - done, at + off_t(done));
        if (n <= 0)
            return false;
        done += size_t(n);
    }
    return true;
}

} // namespace

// The file is written over from its start and then cut to the new length, not emptied first: the pages
// it already has are written where they lie, where an emptied or new file must be given fresh ones,
// which for megabytes costs several times the copy itself. Callers write under the machine's lock,
// which every reader takes, so no reader sees the old and the new bytes mixed.
bool writeBesideMachine(const std::string &name, const std::function<void(const BesidePut &put)> &write)
{
    if (!machinePath())
        return false;
    const int fd = open(besideMachine(name).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    std::string buffer;
    // A piece this large costs one write call of its own, far less than its copy into the buffer: only
    // smaller ones are gathered.
    constexpr size_t kStraightBytes = size_t(32) << 10;
    buffer.reserve(kBesideBufferBytes);
    bool written = true;
    off_t at = 0;
    const auto writeOut = [&](const char *bytes, size_t size) {
        written = written && writeAt(fd, bytes, size, at);
        at += off_t(size);
    };
    const auto flush = [&] {
        writeOut(buffer.data(), buffer.size());
        buffer.clear();
    };
    write([&](const char *bytes, size_t size) {
        if (buffer.size() + size > kBesideBufferBytes || size >= kStraightBytes)
            flush();
        if (size >= kStraightBytes)
            writeOut(bytes, size);
        else
            buffer.append(bytes, size);
    });
    flush();
    written = written && ftruncate(fd, at) == 0;
    close(fd);
    return written;
}

void removeBesideMachine(const std::string &name)
{
    if (machinePath())
        unlink(besideMachine(name).c_str());
}

bool updateMachine(const std::function<void(Json &machine)> &change)
{
    const char *path = machinePath();
    return path && updateMachineAt(path, change);
}

bool updateMachineAt(const std::string &path, const std::function<void(Json &machine)> &change)
{
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    flock(fd, LOCK_EX);
    Json machine = parseJson(readMachineText(fd, path));
    if (!machine.is_object())
        machine = Json::object();
    change(machine);
    const int64_t pauseMs = takeRewritePause(machine);
    const bool written = writeMachineText(fd, path, dumpJson(machine) + "\n", pauseMs);
    close(fd);
    return written;
}

bool takeFault(const char *api, Json &fault)
{
    bool counted = false;
    lookUpFault(api, counted, fault);
    if (counted)
        MachineWatcher::instance().count(machinePath(), {"calls", api});
    if (!fault.is_object())
        return false;
    if (!member(fault, "times").is_null() && !takeCounted(api, fault))
        return false;
    const int64_t signal = intOf(member(fault, "raise"));
    if (signal > 0)
        ::raise(int(signal));
    const int64_t delay = intOf(member(fault, "delay"));
    if (delay > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    return forcesOutcome(fault);
}

void tallyMonitor(const std::string &monitor, const char *counter, int64_t n)
{
    const char *path = machinePath();
    if (path)
        MachineWatcher::instance().count(path, {"monitors", monitor, counter}, n);
}

void observe(const char *log, Json record)
{
    const char *path = machinePath();
    if (path)
        MachineWatcher::instance().record(path, log, std::move(record));
}

int64_t machineStamp()
{
    return intOf(machineSetting("stamp"));
}

void noteCaughtUp(const std::string &monitor, const char *path, int64_t stamp, int looks)
{
    struct Seen {
        int64_t stamp = 0;
        int looks = 0;
        int64_t logged = 0;
    };
    static std::mutex lock;
    static std::map<std::pair<std::string, std::string>, Seen> seen;
    {
        std::lock_guard<std::mutex> hold(lock);
        Seen &s = seen[{monitor, path}];
        s.looks = s.stamp == stamp ? s.looks + 1 : 1;
        s.stamp = stamp;
        if (s.looks < looks || stamp <= s.logged)
            return;
        s.logged = stamp;
    }
    observe("caughtUp", Json{{"monitor", monitor}, {"path", path}, {"stamp", stamp}});
}

void flushObserved()
{
    MachineWatcher::instance().flush();
}

int watchMachine(std::function<void()> onChange)
{
    const char *path = machinePath();
    return MachineWatcher::instance().watch(path ? path : "", std::move(onChange));
}

void unwatchMachine(int id)
{
    MachineWatcher::instance().unwatch(id);
}

} // namespace winshim
