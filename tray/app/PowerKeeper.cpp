#include "tray/app/PowerKeeper.h"

#include "common/windows/StateFile.h"
#include "common/windows/SystemMemoryOwner.h"
#include "common/windows/SystemModule.h"
#include "tray/base/TrayLog.h"

#include "winapi.h"

#include <QTimer>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <string>
#include <vector>

namespace PowerKeeper {

namespace {

// The lid-close action lives in the power-button subgroup of every plan.
constexpr GUID buttonSubgroup = {0x4f971e89, 0xeebd, 0x4455, {0xa8, 0xde, 0x9e, 0x59, 0x04, 0x0e, 0x73, 0x47}};
constexpr GUID lidCloseSetting = {0x5ca83367, 0x6e45, 0x459f, {0xa2, 0x7b, 0x47, 0x6b, 0x1d, 0x01, 0xc9, 0x36}};

constexpr int reassertIntervalMs = 30000;
constexpr int warningsPerHold = 3;

struct PowerCalls {
    decltype(&PowerGetActiveScheme) getActiveScheme = nullptr;
    decltype(&PowerSetActiveScheme) setActiveScheme = nullptr;
    decltype(&PowerReadACValueIndex) readAc = nullptr;
    decltype(&PowerReadDCValueIndex) readDc = nullptr;
    decltype(&PowerWriteACValueIndex) writeAc = nullptr;
    decltype(&PowerWriteDCValueIndex) writeDc = nullptr;
};

// One plan held by this or an earlier run: its values before the hold, and when the hold began.
struct LidRecord {
    GUID scheme{};
    LidCloseValues values;
    int64_t time = 0;
};

bool awake = false;
bool held = false;
GUID heldScheme{};
LidCloseValues saved;
int warnings = 0;
QTimer *reassertTimer = nullptr;

template <typename Function>
void lookUp(HMODULE module, const char *name, Function &out)
{
    out = module ? reinterpret_cast<Function>(GetProcAddress(module, name)) : nullptr;
}

PowerCalls findPowerCalls()
{
    const HMODULE module = Vymora::systemModule(VY_W("powrprof.dll"));
    PowerCalls calls;
    lookUp(module, "PowerGetActiveScheme", calls.getActiveScheme);
    lookUp(module, "PowerSetActiveScheme", calls.setActiveScheme);
    lookUp(module, "PowerReadACValueIndex", calls.readAc);
    lookUp(module, "PowerReadDCValueIndex", calls.readDc);
    lookUp(module, "PowerWriteACValueIndex", calls.writeAc);
    lookUp(module, "PowerWriteDCValueIndex", calls.writeDc);
    return calls;
}

const PowerCalls &power()
{
    static const PowerCalls calls = findPowerCalls();
    return calls;
}

bool isNothing(const LidCloseValues &values)
{
    return values.ac == 0 && values.dc == 0;
}

bool sameValues(const LidCloseValues &a, const LidCloseValues &b)
{
    return a.ac == b.ac && a.dc == b.dc;
}

// What a plan should go back to: a value still at nothing takes the recorded one, and a value that is
// something else was set since the hold by the user, who keeps it.
LidCloseValues valuesToKeep(const LidCloseValues &current, const LidCloseValues &recorded)
{
    return {current.ac == 0 ? recorded.ac : current.ac, current.dc == 0 ? recorded.dc : current.dc};
}

bool activePowerScheme(GUID &out)
{
    Vymora::LocalOwner<GUID> scheme;
    if (!power().getActiveScheme || power().getActiveScheme(nullptr, scheme.receive()) != ERROR_SUCCESS || !scheme)
        return false;
    out = *scheme.get();
    return true;
}

// Values just written to the active plan take effect only when the plan is applied again.
void applyPowerScheme(const GUID &scheme)
{
    GUID active{};
    if (power().setActiveScheme && activePowerScheme(active) && active == scheme)
        power().setActiveScheme(nullptr, &scheme);
}

bool readLidCloseAction(const GUID &scheme, LidCloseValues &out)
{
    if (!power().readAc || !power().readDc)
        return false;
    DWORD ac = 0;
    DWORD dc = 0;
    if (power().readAc(nullptr, &scheme, &buttonSubgroup, &lidCloseSetting, &ac) != ERROR_SUCCESS
        || power().readDc(nullptr, &scheme, &buttonSubgroup, &lidCloseSetting, &dc) != ERROR_SUCCESS)
        return false;
    out = {uint32_t(ac), uint32_t(dc)};
    return true;
}

// Both halves are always written, so that a refused mains value still leaves battery held.
bool writeLidCloseAction(const GUID &scheme, const LidCloseValues &values)
{
    if (!power().writeAc || !power().writeDc)
        return false;
    const bool acWritten =
        power().writeAc(nullptr, &scheme, &buttonSubgroup, &lidCloseSetting, values.ac) == ERROR_SUCCESS;
    const bool dcWritten =
        power().writeDc(nullptr, &scheme, &buttonSubgroup, &lidCloseSetting, values.dc) == ERROR_SUCCESS;
    return acWritten && dcWritten;
}

bool holdLidAtNothing(const GUID &scheme)
{
    LidCloseValues values;
    if (readLidCloseAction(scheme, values) && isNothing(values))
        return true;
    if (!writeLidCloseAction(scheme, {0, 0}))
        return false;
    applyPowerScheme(scheme);
    return readLidCloseAction(scheme, values) && isNothing(values);
}

std::string formatGuid(const GUID &g)
{
    char text[40];
    std::snprintf(text, sizeof text, "%08" PRIx32 "-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x", uint32_t(g.Data1),
                  unsigned(g.Data2), unsigned(g.Data3), unsigned(g.Data4[0]), unsigned(g.Data4[1]),
                  unsigned(g.Data4[2]), unsigned(g.Data4[3]), unsigned(g.Data4[4]), unsigned(g.Data4[5]),
                  unsigned(g.Data4[6]), unsigned(g.Data4[7]));
    return text;
}

bool parseGuid(const char *text, GUID &out)
{
    unsigned d1 = 0, d2 = 0, d3 = 0, b[8] = {};
    if (std::sscanf(text, "%8x-%4x-%4x-%2x%2x-%2x%2x%2x%2x%2x%2x", &d1, &d2, &d3, &b[0], &b[1], &b[2], &b[3], &b[4],
                    &b[5], &b[6], &b[7])
        != 11)
        return false;
    out.Data1 = d1;
    out.Data2 = uint16_t(d2);
    out.Data3 = uint16_t(d3);
    for (int i = 0; i < 8; ++i)
        out.Data4[i] = uint8_t(b[i]);
    return true;
}

// Empty when there is no local application data folder: then no record is kept.
WString lidRecoveryPath()
{
    return Vymora::stateFilePath(VY_W("lid-close.txt"));
}

bool parseLidRecord(const std::string &line, LidRecord &out)
{
    char guid[48];
    uint32_t ac = 0;
    uint32_t dc = 0;
    int64_t time = 0;
    if (std::sscanf(line.c_str(), "%47s %" SCNu32 " %" SCNu32 " %" SCNd64, guid, &ac, &dc, &time) != 4
        || !parseGuid(guid, out.scheme))
        return false;
    out.values = {ac, dc};
    out.time = time;
    return true;
}

std::string formatLidRecord(const LidRecord &record)
{
    char line[256];
    std::snprintf(line, sizeof line, "%s %" PRIu32 " %" PRIu32 " %" PRId64 "\n", formatGuid(record.scheme).c_str(),
                  record.values.ac, record.values.dc, record.time);
    return line;
}

// The records of the recovery file, one line per plan; a line that does not parse is dropped, and a
// file with no record at all is deleted.
std::vector<LidRecord> readLidRecords()
{
    const WString path = lidRecoveryPath();
    std::string text;
    if (path.empty() || !Vymora::readStateFile(path, text))
        return {};
    std::vector<LidRecord> records;
    size_t begin = 0;
    while (begin < text.size()) {
        size_t end = text.find('\n', begin);
        if (end == std::string::npos)
            end = text.size();
        LidRecord record;
        if (parseLidRecord(text.substr(begin, end - begin), record))
            records.push_back(record);
        begin = end + 1;
    }
    if (records.empty())
        DeleteFileW(path.c_str());
    return records;
}

// No record left means no file.
void writeLidRecords(const std::vector<LidRecord> &records)
{
    const WString path = lidRecoveryPath();
    if (path.empty())
        return;
    if (records.empty()) {
        DeleteFileW(path.c_str());
        return;
    }
    std::string text;
    for (const LidRecord &record : records)
        text += formatLidRecord(record);
    // Best effort: a hold goes on without its record.
    Vymora::writeStateFile(path, text);
}

void dropRecord(std::vector<LidRecord> &records, const GUID &scheme)
{
    records.erase(
        std::remove_if(records.begin(), records.end(), [&](const LidRecord &r) { return r.scheme == scheme; }),
        records.end());
}

// The record of one plan is added or replaced; the other plans' records stay, since each of them is
// the only way back for a plan whose values could not be handed back yet.
void recordLidHold(const GUID &scheme, const LidCloseValues &values)
{
    std::vector<LidRecord> records = readLidRecords();
    dropRecord(records, scheme);
    records.push_back({scheme, values, _time64(nullptr)});
    writeLidRecords(records);
}

void forgetLidHold(const GUID &scheme)
{
    std::vector<LidRecord> records = readLidRecords();
    dropRecord(records, scheme);
    writeLidRecords(records);
}

// A plan the file still holds was left at nothing by a hold whose hand-back failed: what it says now
// is not what the user had.
LidCloseValues valuesBeforeHold(const GUID &scheme, const LidCloseValues &current)
{
    for (const LidRecord &record : readLidRecords())
        if (record.scheme == scheme)
            return valuesToKeep(current, record.values);
    return current;
}

void startReassertTimer()
{
    if (!reassertTimer) {
        reassertTimer = new QTimer;
        reassertTimer->setInterval(reassertIntervalMs);
        QObject::connect(reassertTimer, &QTimer::timeout, [] { reassertLidHold(); });
    }
    if (!reassertTimer->isActive())
        reassertTimer->start();
}

void restoreLidCloseAction()
{
    if (!writeLidCloseAction(heldScheme, saved)) {
        logError("lid") << "cannot put the lid-close action back to " << lidActionName(saved.ac)
                        << "; the next run will try again";
        return;
    }
    applyPowerScheme(heldScheme);
    forgetLidHold(heldScheme);
    logInfo("lid") << "closing the lid means " << lidActionName(saved.ac)
                   << " again (on battery: " << lidActionName(saved.dc) << ")";
}

void reportHold(const LidCloseValues &before)
{
    if (holdLidAtNothing(heldScheme)) {
        logInfo("lid") << "closing the lid meant " << lidActionName(before.ac)
                       << " (on battery: " << lidActionName(before.dc)
                       << "); held at nothing while a client is connected";
        return;
    }
    logError("lid") << "closing the lid means " << lidActionName(before.ac)
                    << " and it cannot be changed; the PC will suspend mid-session";
}

// True when the record is done with: the plan has its values back, needs nothing, or is gone.
bool restoreLeftover(const LidRecord &record)
{
    LidCloseValues current;
    if (!readLidCloseAction(record.scheme, current))
        return true;
    const LidCloseValues target = valuesToKeep(current, record.values);
    if (sameValues(target, current))
        return true;
    const int64_t minutes = (_time64(nullptr) - record.time) / 60;
    logWarning("lid") << "a run that ended " << qint64(minutes)
                      << " minutes ago left closing the lid doing nothing; putting it back to "
                      << lidActionName(target.ac) << " (on battery: " << lidActionName(target.dc) << ")";
    if (!writeLidCloseAction(record.scheme, target)) {
        logError("lid") << "and it would not go back; this PC will not sleep when its lid is closed until that "
                           "setting is put right by hand";
        return false;
    }
    applyPowerScheme(record.scheme);
    return true;
}

} // namespace

const char *lidActionName(unsigned value)
{
    switch (value) {
    case 0: return "nothing";
    case 1: return "sleep";
    case 2: return "hibernate";
    case 3: return "shut down";
    default: return "something this build does not recognise";
    }
}

void keepAwake()
{
    if (awake)
        return;
    SetThreadExecutionState(ES_CONTINUOUS | ES_SYSTEM_REQUIRED | ES_DISPLAY_REQUIRED);
    awake = true;
    engageLidHold();
}

void allowSleep()
{
    releaseLidHold();
    if (!awake)
        return;
    SetThreadExecutionState(ES_CONTINUOUS);
    awake = false;
}

void engageLidHold()
{
    if (held)
        return;
    GUID scheme{};
    if (!activePowerScheme(scheme)) {
        logWarning("lid") << "cannot read the active power plan; closing the lid will do whatever it did before";
        return;
    }
    LidCloseValues current;
    if (!readLidCloseAction(scheme, current)) {
        logInfo("lid") << "this PC has no lid-close action to hold";
        return;
    }
    held = true;
    heldScheme = scheme;
    saved = valuesBeforeHold(scheme, current);
    warnings = 0;
    recordLidHold(scheme, saved);
    startReassertTimer();
    if (isNothing(current)) {
        logInfo("lid") << "closing the lid already does nothing; holding it there for the session";
        return;
    }
    reportHold(current);
}

void releaseLidHold()
{
    if (!held)
        return;
    held = false;
    reassertTimer->stop();
    restoreLidCloseAction();
}

void reassertLidHold()
{
    GUID active{};
    if (!held || !activePowerScheme(active))
        return;
    if (!(active == heldScheme)) {
        logInfo("lid") << "the power plan changed while the lid was held; handing the old plan back and holding "
                          "the new one";
        restoreLidCloseAction();
        held = false;
        engageLidHold();
        return;
    }
    LidCloseValues current;
    if (!readLidCloseAction(heldScheme, current) || isNothing(current))
        return;
    const int shown = warnings;
    if (shown < warningsPerHold) {
        warnings = shown + 1;
        logWarning("lid") << "something set closing the lid back to " << lidActionName(current.ac)
                          << " while a client is connected; holding it at nothing again";
    }
    if (!holdLidAtNothing(heldScheme) && shown < warningsPerHold)
        logError("lid") << "and it would not hold; closing the lid will suspend this PC mid-session";
}

void restoreLeftoverLidHold()
{
    const std::vector<LidRecord> records = readLidRecords();
    std::vector<LidRecord> kept;
    for (const LidRecord &record : records)
        if (!restoreLeftover(record))
            kept.push_back(record);
    if (kept.size() != records.size())
        writeLidRecords(kept);
}

} // namespace PowerKeeper
