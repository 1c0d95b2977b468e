#include "winshim/clipboard/GlobalBlocks.h"

#include "winshim/machine/Machine.h"

#include <cstdlib>
#include <cstring>
#include <sys/mman.h>
#include <memory>
#include <mutex>
#include <set>
#include <utility>

namespace {

// A large mapping kept after its block was freed, for the next large block. Windows hands out pages
// that its zero-page thread cleared beforehand, at no cost to the process; a mapping made afresh here
// costs the process the clearing of every page, once per block, and a clipboard of megabytes is
// written again and again.
struct SpareMapping {
    std::mutex lock;
    void *bytes = nullptr;
    size_t size = 0;
};

SpareMapping &spareMapping()
{
    static SpareMapping *instance = new SpareMapping;
    return *instance;
}

// The spare, and its size in mapped, when it holds size without being more than twice it; null
// otherwise.
void *takeSpareMapping(size_t size, size_t &mapped)
{
    SpareMapping &spare = spareMapping();
    std::lock_guard<std::mutex> hold(spare.lock);
    if (!spare.bytes || spare.size < size || spare.size / 2 > size)
        return nullptr;
    mapped = spare.size;
    return std::exchange(spare.bytes, nullptr);
}

// Keeps the mapping as the spare, unmapping the one it replaces.
void keepSpareMapping(void *bytes, size_t size)
{
    void *old = nullptr;
    size_t oldSize = 0;
    {
        SpareMapping &spare = spareMapping();
        std::lock_guard<std::mutex> hold(spare.lock);
        old = std::exchange(spare.bytes, bytes);
        oldSize = std::exchange(spare.size, size);
    }
    if (old)
        munmap(old, oldSize);
}

// Memory of GlobalAlloc's own. A block of megabytes is mapped in large pages where the system has
// them: a first write to each small page of it would cost a fault per 4 KiB, far more than Windows'
// heap costs for a clipboard's text.
class RawBytes {
public:
    explicit RawBytes(size_t size) : size(size)
    {
        if (size < kLargeBytes) {
            bytes = static_cast<char *>(std::malloc(size ? size : 1));
            return;
        }
        bytes = static_cast<char *>(takeSpareMapping(size, this->size));
        if (bytes)
            return;
        void *mapped = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mapped == MAP_FAILED)
            return;
        madvise(mapped, size, MADV_HUGEPAGE);
        bytes = static_cast<char *>(mapped);
    }
    ~RawBytes()
    {
        if (bytes && size >= kLargeBytes)
            keepSpareMapping(bytes, size);
        else
            std::free(bytes);
    }
    RawBytes(const RawBytes &) = delete;
    RawBytes &operator=(const RawBytes &) = delete;

    char *get() const { return bytes; }

private:
    static constexpr size_t kLargeBytes = size_t(2) << 20;
    char *bytes = nullptr;
    // What was allocated or mapped: at least what was asked for.
    size_t size;
};

// The bytes are a string handed over whole, or, for GlobalAlloc, raw memory: a block of megabytes is
// not written once more to zero it unless the caller asks.
struct Block {
    std::string bytes;
    std::unique_ptr<RawBytes> raw;
    size_t size = 0;
    int locks = 0;

    char *data() { return raw ? raw->get() : &bytes[0]; }
    std::string_view view() const { return raw ? std::string_view(raw->get(), size) : std::string_view(bytes); }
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

HGLOBAL adopt(Block *block)
{
    Blocks &b = blocks();
    std::lock_guard<std::mutex> hold(b.lock);
    b.live.insert(block);
    return block;
}

} // namespace

HGLOBAL WINAPI GlobalAlloc(UINT flags, SIZE_T bytes)
{
    winshim::Json fault;
    if (winshim::takeFault("GlobalAlloc", fault)) {
        SetLastError(DWORD(winshim::intOf(winshim::member(fault, "lastError"), ERROR_NOT_ENOUGH_MEMORY)));
        return nullptr;
    }
    auto raw = std::make_unique<RawBytes>(bytes);
    if (!raw->get()) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    auto *block = new Block{std::string(), std::move(raw), bytes, 0};
    if (flags & GMEM_ZEROINIT)
        std::memset(block->raw->get(), 0, bytes);
    return adopt(block);
}

LPVOID WINAPI GlobalLock(HGLOBAL memory)
{
    Blocks &b = blocks();
    std::lock_guard<std::mutex> hold(b.lock);
    Block *block = find(b, memory);
    if (!block)
        return nullptr;
    ++block->locks;
    return block->data();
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
    return adopt(new Block{std::move(bytes), nullptr, 0, 0});
}

bool globalBytes(HGLOBAL memory, std::string &bytes)
{
    Blocks &b = blocks();
    std::lock_guard<std::mutex> hold(b.lock);
    const Block *block = find(b, memory);
    if (!block)
        return false;
    bytes = std::string(block->view());
    return true;
}

bool readGlobal(HGLOBAL memory, const std::function<void(std::string_view bytes)> &read)
{
    Blocks &b = blocks();
    std::lock_guard<std::mutex> hold(b.lock);
    const Block *block = find(b, memory);
    if (!block)
        return false;
    read(block->view());
    return true;
}

} // namespace winshim
