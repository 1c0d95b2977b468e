#include "winshim/clipboard/GlobalBlocks.h"

#include "winshim/machine/Machine.h"

#include <mutex>
#include <set>
#include <utility>

namespace {

struct Block {
    std::string bytes;
    int locks = 0;
};

// The blocks of the process: a handle is valid exactly while its block is in the set.
struct Blocks {
    std::mutex lock;
    std::set<Block *> live;
};

Blocks &blocks()
{
    static Blocks *instance = new Blocks;
    return *instance;
}

// Called with the lock held.
Block *find(Blocks &b, HGLOBAL memory)
{
    Block *block = static_cast<Block *>(memory);
    if (!b.live.count(block)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return block;
}

} // namespace

HGLOBAL WINAPI GlobalAlloc(UINT, SIZE_T bytes)
{
    winshim::Json fault;
    if (winshim::takeFault("GlobalAlloc", fault)) {
        SetLastError(DWORD(winshim::intOf(winshim::member(fault, "lastError"), ERROR_NOT_ENOUGH_MEMORY)));
        return nullptr;
    }
    return winshim::globalBlockOf(std::string(bytes, '\0'));
}

LPVOID WINAPI GlobalLock(HGLOBAL memory)
{
    Blocks &b = blocks();
    std::lock_guard<std::mutex> hold(b.lock);
    Block *block = find(b, memory);
    if (!block)
        return nullptr;
    ++block->locks;
    return &block->bytes[0];
}

BOOL WINAPI GlobalUnlock(HGLOBAL memory)
{
    Blocks &b = blocks();
    std::lock_guard<std::mutex> hold(b.lock);
    Block *block = find(b, memory);
    if (!block)
        return FALSE;
    if (block->locks > 0)
        --block->locks;
    SetLastError(ERROR_SUCCESS);
    return block->locks > 0 ? TRUE : FALSE;
}

HGLOBAL WINAPI GlobalFree(HGLOBAL memory)
{
    Blocks &b = blocks();
    std::lock_guard<std::mutex> hold(b.lock);
    Block *block = find(b, memory);
    if (!block)
        return memory;
    b.live.erase(block);
    delete block;
    return nullptr;
}

namespace winshim {

HGLOBAL globalBlockOf(std::string bytes)
{
    // A block of no bytes still locks to a valid address: its string's terminator.
    auto *block = new Block{std::move(bytes), 0};
    Blocks &b = blocks();
    std::lock_guard<std::mutex> hold(b.lock);
    b.live.insert(block);
    return block;
}

bool globalBytes(HGLOBAL memory, std::string &bytes)
{
    Blocks &b = blocks();
    std::lock_guard<std::mutex> hold(b.lock);
    const Block *block = find(b, memory);
    if (!block)
        return false;
    bytes = block->bytes;
    return true;
}

bool readGlobal(HGLOBAL memory, const std::function<void(const std::string &bytes)> &read)
{
    Blocks &b = blocks();
    std::lock_guard<std::mutex> hold(b.lock);
    const Block *block = find(b, memory);
    if (!block)
        return false;
    read(block->bytes);
    return true;
}

} // namespace winshim
