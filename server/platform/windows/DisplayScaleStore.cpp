#include "server/platform/windows/DisplayScaleStore.h"

#include "common/windows/StateFile.h"
#include "server/platform/windows/DisplayLogLine.h"
#include "server/platform/windows/DisplayTopology.h"

#include <algorithm>
#include <cstdio>

namespace Vymora {

namespace {

constexpr size_t formatBufferSize = 1200;
// After a day, whatever the display shows is the user's own choice.
constexpr uint64_t longestAgeSeconds = 86400;

struct ScaleRecord {
    int scale = 0;
    long long writtenAt = 0;
    WString name;
};

// False for a missing file; a bad record is deleted.
bool readRecord(const WString &file, ScaleRecord &record)
{
    std::string text;
    if (file.empty() || !readStateFile(file, text))
        return false;
    char name[1024] = {0};
    if (std::sscanf(text.c_str(), "%d %lld %1023s", &record.scale, &record.writtenAt, name) != 3
        || record.scale <= 0) {
        DeleteFileW(file.c_str());
        return false;
    }
    record.name = nameFromBytes(name);
    return true;
}

// The record's display put back to its scale; the record goes once the scale is right.
bool putBack(const WString &file, const ScaleRecord &record, const DisplayPathId &display)
{
    const int current = getScale(display);
    if (current == record.scale) {
        DeleteFileW(file.c_str());
        return false;
    }
    DisplayLogLine("scale", 0) << "the last run ended without putting the display back; it is " << current
                               << "% and should be " << record.scale << "% - restoring";
    setScale(display, record.scale);
    const int now = getScale(display);
    if (now == record.scale) {
        DeleteFileW(file.c_str());
        return true;
    }
    DisplayLogLine("scale", 0) << "the scale would not go back to " << record.scale << "%; it is " << now
                               << "%. Leaving the record in place to try again";
    return false;
}

} // namespace

WString DisplayScaleStore::path()
{
    return stateFilePath(VY_W("display-scale.txt"));
}

void DisplayScaleStore::save(const WString &name, int scale)
{
    const WString file = path();
    if (name.empty() || scale <= 0 || file.empty())
        return;
    char text[formatBufferSize];
    const int length =
        std::snprintf(text, sizeof text, "%d\n%lld\n%s\n", scale, (long long)_time64(nullptr), asciiName(name).c_str());
    if (length > 0)
        writeStateFile(file, std::string(text, std::min(size_t(length), sizeof text - 1)));
}

void DisplayScaleStore::remove()
{
    const WString file = path();
    if (!file.empty())
        DeleteFileW(file.c_str());
}

bool DisplayScaleStore::restore()
{
    const WString file = path();
    ScaleRecord record;
    if (!readRecord(file, record))
        return false;
    const long long age = (long long)_time64(nullptr) - record.writtenAt;
    // Compared unsigned: a time in the future counts as very old.
    if (uint64_t(age) > longestAgeSeconds) {
        DisplayLogLine("scale", 0) << "ignoring a scale left behind " << age / 3600
                                   << " hours ago; whatever the display is set to now is the user's own choice by "
                                      "this point";
        DeleteFileW(file.c_str());
        return false;
    }
    DisplayPathId display;
    if (!findByMonitorPath(record.name, display)) {
        DisplayLogLine("scale", 0) << "a previous run left a display at the wrong scale, but that display is not "
                                      "attached; will try again next time";
        return false;
    }
    return putBack(file, record, display);
}

} // namespace Vymora
