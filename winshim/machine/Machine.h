#pragma once
// The simulated machine: a JSON file named by WINSHIM_MACHINE, locked with flock while it is read or
// written, so that separate processes see one machine. Members the file lacks (or every member,
// without the variable) come from the built-in default machine: x64 native, Windows build 22631,
// elevated, BIOS values of a desktop PC, one 1920x1200 panel at 150 %, no virtual display driver, a US
// keyboard with caps lock off.
// Internal to the stand-in and its tests: product code reaches the machine through the API calls.
#include "winshim/machine/MachineJson.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace winshim {

// A top-level member of the machine. The file is parsed again only when it changed.
Json machineSetting(const std::string &key);

// A number that changes whenever the machine file is read again (it was written, or WINSHIM_MACHINE
// names another file): a caller that saw the same number before has seen this machine already.
uint64_t machineGeneration();
// The generation and the machine's "stamp" member of one reading: read apart, a write between them pairs
// a newer generation with an older stamp, and a caller that looks again only at a new generation would
// never see that stamp.
uint64_t machineGeneration(int64_t &stamp);

// The folder of the machine file (where the files it names live); empty without WINSHIM_MACHINE.
std::string machineFolder();

// The bytes of a file beside the machine file (a monitor's framebuffer), read while the machine is
// locked, so that a test's write of pixels and its present are seen together. Empty when missing.
std::string readBesideMachine(const std::string &name);

// The same read straight into rows of rowBytes each, pitch bytes apart, as many as rows; what the
// file lacks reads as zeros. Large frames are read without an intermediate copy.
void readBesideMachineRows(const std::string &name, uint8_t *first, size_t rowBytes, size_t pitch, size_t rows);

// Reads pieces of the file beside the machine file, each size bytes from offset into to, all under
// the lock once: the few rows a present changed, without the rest of a large picture. What the file
// lacks reads as zeros.
struct BesideSpan {
    size_t offset;
    size_t size;
    uint8_t *to;
};
void readBesideMachineSpans(const std::string &name, const std::vector<BesideSpan> &spans);

// Calls read with the file beside the machine file mapped read-only (size bytes), under the same lock
// as readBesideMachine, so that a copy takes only the bytes it needs. False, without calling read,
// when the file is missing or empty.
bool mapBesideMachine(const std::string &name, const std::function<void(const uint8_t *bytes, size_t size)> &read);

// Writes bytes into the file beside the machine file (replacing what it held, written over in place),
// or removes that file. For a change's side files: call them from within updateMachine's change, which
// holds the machine's lock, so that readers see the file and the member naming it together, and never
// a file half written over. False when the file cannot be written.
bool writeBesideMachine(const std::string &name, const std::string &bytes);
// The same, the bytes handed over a piece at a time: write calls put with each piece, in order, and
// the file takes small ones through a buffer of its own and pieces of 32 KiB or more as they come, so
// that megabytes made on the way need no copy of their whole. False when the file cannot be written.
using BesidePut = std::function<void(const char *bytes, size_t size)>;
// The most the file's own buffer gathers before one write: a writer that makes its pieces this large
// hands each to the file in one call.
constexpr size_t kBesideBufferBytes = size_t(256) << 10;
bool writeBesideMachine(const std::string &name, const std::function<void(const BesidePut &put)> &write);
void removeBesideMachine(const std::string &name);

// The machine's text, read with the lock of the machine file at path held: a program killed while it
// rewrote the file leaves the whole text beside it, which is then the machine.
std::string readMachineText(int fd, const std::string &path);

// The fault plan's entry for the stand-in's own rewrite of the machine file: its "delay" (with
// "times" as for an API) holds the writer, lock held, after the new text is written over the file and
// before the file is cut to its length, which is where a kill leaves the file itself unreadable. It is
// read from the machine being written.
inline constexpr char kMachineRewriteFault[] = "MachineRewrite";

// Changes the machine file under its exclusive lock, creating it when it is missing. False without
// WINSHIM_MACHINE or when the file cannot be written.
bool updateMachine(const std::function<void(Json &machine)> &change);
// The same for the machine file at path, whatever WINSHIM_MACHINE names now.
bool updateMachineAt(const std::string &path, const std::function<void(Json &machine)> &change);

// The fault plan, member "faults": an object from API name (or module file name) to
// {"result": ..., "lastError": ..., "missing": true, "delay": ms, "raise": signal, "times": n}.
// Without "times" the entry applies to every call; with it, n calls take it (the count in the file goes
// down by one each), and none after. A due entry first raises its "raise" on the calling thread (whose
// handler has then run: a signal that provably arrives while the call is under way), then sleeps its
// "delay"; it forces an outcome (true, with the entry) unless "raise", "delay" and "times" are all it
// holds. The call is counted when "countCalls" lists api.
bool takeFault(const char *api, Json &fault);

// Adds n to observed.monitors[monitor][counter] (presents taken, acquisitions, copies).
void tallyMonitor(const std::string &monitor, const char *counter, int64_t n = 1);

// Appends one record to the log observed[log] of the machine file (written back by the flush).
void observe(const char *log, Json record);

// The machine's "stamp" member, which a test steps once its changes are made (0 without one).
int64_t machineStamp();
// A capture path ("dda", "wgc", "gdi", "idd") of monitor looked and found nothing it had not handed
// on, at the machine's stamp (read before it looked). Once it has done so looks times at one stamp,
// that stamp is logged in observed.caughtUp, so a test knows the capture has seen its last change: a
// path that polls needs two looks, the second proving that the loop finished with the first.
void noteCaughtUp(const std::string &monitor, const char *path, int64_t stamp, int looks);
// Writes what was counted and observed since the last flush into the machine file now.
void flushObserved();

// Calls onChange from the machine's watcher thread each time the machine file changes, until
// unwatchMachine with the returned id.
int watchMachine(std::function<void()> onChange);
void unwatchMachine(int id);

} // namespace winshim
