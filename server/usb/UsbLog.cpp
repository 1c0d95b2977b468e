/*
 * Prefixes USB messages and passes them to the server's log, holding back info and debug by one
 * atomic level. Repeats are held back by a locked table of the last text printed under each key.
 */
#include "server/usb/UsbLog.h"

#include "server/base/Log.h"

#include <atomic>
#include <mutex>
#include <unordered_map>

namespace Vymora {

namespace {

std::atomic<int> currentLevel{1};

struct OnceMemory {
    std::mutex lock;
    std::unordered_map<std::string, std::string> lastText;
};

OnceMemory &onceMemory()
{
    static OnceMemory memory;
    return memory;
}

void printOut(const std::string &text)
{
    logOut("[usb] " + text);
}

} // namespace

int UsbLog::level()
{
    return currentLevel.load();
}

void UsbLog::setLevel(int level)
{
    currentLevel.store(level);
}

void UsbLog::error(const std::string &text)
{
    logErr("[usb] error: " + text);
}

void UsbLog::warning(const std::string &text)
{
    printOut("warning: " + text);
}

void UsbLog::info(const std::string &text)
{
    if (level() >= 1)
        printOut(text);
}

void UsbLog::debug(const std::string &text)
{
    if (level() >= 2)
        printOut("debug: " + text);
}

void UsbLog::once(const std::string &key, const std::string &text)
{
    OnceMemory &memory = onceMemory();
    {
        std::lock_guard<std::mutex> hold(memory.lock);
        auto found = memory.lastText.find(key);
        // Only the last text counts: A, A, B, A under one key prints A, B, A.
        if (found != memory.lastText.end() && found->second == text)
            return;
        memory.lastText[key] = text;
    }
    // Printed after the lock is released, so a slow log does not hold up threads that report under
    // other keys.
    printOut(text);
}

void UsbLog::forget(const std::string &key)
{
    OnceMemory &memory = onceMemory();
    std::lock_guard<std::mutex> hold(memory.lock);
    memory.lastText.erase(key);
}

} // namespace Vymora
