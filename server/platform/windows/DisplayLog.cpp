#include "server/platform/windows/DisplayLog.h"

#include "common/windows/HandleOwner.h"
#include "server/base/Log.h"
#include "server/platform/windows/WideText.h"

#include <chrono>
#include <cstdio>
#include <mutex>

namespace Vymora {

namespace {

constexpr size_t stampAndTagWidth = 22;
// Lines written before the log file opens count from the program's start.
const std::chrono::steady_clock::time_point programStart = std::chrono::steady_clock::now();

struct LogState {
    std::mutex lock;
    HandleOwner file;
    std::chrono::steady_clock::time_point timeBase = programStart;
};

LogState &state()
{
    static LogState log;
    return log;
}

double secondsSince(std::chrono::steady_clock::time_point base)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - base).count();
}

// The file is written unbuffered, so a line is on disk (as far as a stream flush goes) once written.
void writeToFile(HANDLE file, const std::string &line)
{
    DWORD written = 0;
    WriteFile(file, line.data(), DWORD(line.size()), &written, nullptr);
}

} // namespace

bool DisplayLog::open(const WString &path)
{
    LogState &log = state();
    std::lock_guard<std::mutex> hold(log.lock);
    // The old file closes before the new one is created: it may be the same file.
    log.file.reset();
    log.file.reset(CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, CREATE_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!log.file)
        return false;
    log.timeBase = std::chrono::steady_clock::now();
    return true;
}

std::string DisplayLog::formatLine(double seconds, const char *tag, const std::string &text)
{
    char stamp[48];
    std::snprintf(stamp, sizeof stamp, "[%9.3f] ", seconds);
    WString line = fromUtf8(stamp) + fromUtf8(tag ? tag : "?");
    if (line.size() < stampAndTagWidth)
        line.append(stampAndTagWidth - line.size(), u' ');
    // Text that does not convert is dropped; the stamp and tag still go out.
    return toUtf8(line + fromUtf8(text));
}

void DisplayLog::write(const char *tag, const std::string &text)
{
    LogState &log = state();
    std::chrono::steady_clock::time_point base;
    {
        std::lock_guard<std::mutex> hold(log.lock);
        base = log.timeBase;
    }
    const std::string line = formatLine(secondsSince(base), tag, text);
    std::lock_guard<std::mutex> hold(log.lock);
    if (log.file)
        writeToFile(log.file.get(), line + '\n');
    logErr(line);
}

} // namespace Vymora
