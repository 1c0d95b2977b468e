/*
 * Keeps a table of textures by name and the keyed mutexes that pass them between a writer and a
 * reader. The table owns one reference per entry, and openSharedTexture() adds one for its caller.
 * The mutex state belongs to the texture, so each SimKeyedMutex made for it works on the same
 * state. In a normal round handOver() sets key 1, the reader acquires with 1 and releases with 0,
 * and freeForWriter() is true again.
 */
#include "winshim/dxgi/SimSharedTextures.h"

#include "winshim/dxgi/SimChild.h"
#include "winshim/dxgi/SimTexture.h"

#include <chrono>
#include <map>

namespace winshim {

namespace {

struct SharedTable {
    std::mutex lock;
    std::map<std::u16string, SimTexture *> byName;
};

SharedTable &table()
{
    // Never deleted, so the table stays usable while static objects are destroyed at exit.
    static SharedTable *shared = new SharedTable;
    return *shared;
}

class SimKeyedMutex final : public SimChild<IDXGIKeyedMutex, IID_IDXGIKeyedMutex> {
public:
    explicit SimKeyedMutex(SimTexture *texture) : texture_(texture) { texture_->AddRef(); }
    ~SimKeyedMutex() override { texture_->Release(); }

    HRESULT AcquireSync(UINT64 key, DWORD milliseconds) override { return texture_->keyed->acquire(key, milliseconds); }
    HRESULT ReleaseSync(UINT64 key) override { return texture_->keyed->release(key); }

private:
    SimTexture *texture_;
};

} // namespace

HRESULT KeyedMutexState::acquire(UINT64 key, DWORD milliseconds)
{
    std::unique_lock<std::mutex> hold(lock_);
    // An abandoned mutex lets in a waiter with any key, but still one at a time.
    const auto ready = [&] { return !held_ && (abandoned_ || key_ == key); };
    if (milliseconds == INFINITE)
        changed_.wait(hold, ready);
    else if (!changed_.wait_for(hold, std::chrono::milliseconds(milliseconds), ready))
        return HRESULT(WAIT_TIMEOUT);
    held_ = true;
    if (!abandoned_)
        return S_OK;
    // Reported once: the next acquire needs the matching key again. WAIT_ABANDONED and
    // WAIT_TIMEOUT are positive, so SUCCEEDED() accepts both and callers must compare the value
    // itself.
    abandoned_ = false;
    return WAIT_ABANDONED;
}

HRESULT KeyedMutexState::release(UINT64 key)
{
    std::lock_guard<std::mutex> hold(lock_);
    if (!held_)
        return DXGI_ERROR_INVALID_CALL;
    held_ = false;
    key_ = key;
    changed_.notify_all();
    return S_OK;
}

bool KeyedMutexState::freeForWriter()
{
    std::lock_guard<std::mutex> hold(lock_);
    return !held_ && !abandoned_ && key_ == 0;
}

void KeyedMutexState::handOver(UINT64 key, bool abandon)
{
    std::lock_guard<std::mutex> hold(lock_);
    // held_ stays as it is, so a waiter woken here gets in only if nobody holds the mutex.
    key_ = key;
    abandoned_ = abandon;
    changed_.notify_all();
}

bool KeyedMutexState::held()
{
    std::lock_guard<std::mutex> hold(lock_);
    return held_;
}

UINT64 KeyedMutexState::key()
{
    std::lock_guard<std::mutex> hold(lock_);
    return key_;
}

IDXGIKeyedMutex *keyedMutexOf(SimTexture *texture)
{
    return new SimKeyedMutex(texture);
}

std::shared_ptr<KeyedMutexState> shareTexture(const std::u16string &name, SimTexture *texture)
{
    // Must come before the table is locked: withdrawTexture() takes the same non-recursive mutex.
    withdrawTexture(name);
    texture->keyed = std::make_shared<KeyedMutexState>();
    texture->AddRef();
    SharedTable &shared = table();
    std::lock_guard<std::mutex> hold(shared.lock);
    shared.byName[name] = texture;
    return texture->keyed;
}

void withdrawTexture(const std::u16string &name)
{
    SimTexture *old = nullptr;
    {
        SharedTable &shared = table();
        std::lock_guard<std::mutex> hold(shared.lock);
        auto found = shared.byName.find(name);
        if (found == shared.byName.end())
            return;
        old = found->second;
        shared.byName.erase(found);
    }
    // Released after the lock is gone, since this may be the last reference and destroy the
    // texture.
    old->Release();
}

SimTexture *openSharedTexture(const std::u16string &name)
{
    SharedTable &shared = table();
    std::lock_guard<std::mutex> hold(shared.lock);
    auto found = shared.byName.find(name);
    if (found == shared.byName.end())
        return nullptr;
    // Counted under the lock, so a withdrawal at the same time cannot drop the last reference
    // first.
    found->second->AddRef();
    return found->second;
}

} // namespace winshim
