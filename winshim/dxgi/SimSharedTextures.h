#pragma once
// Textures shared by name, as a driver in another process shares the ring it renders into: the
// simulated virtual display driver publishes them, ID3D11Device1::OpenSharedResourceByName finds
// them, and each carries a keyed mutex (IDXGIKeyedMutex from the texture's QueryInterface). Internal
// to the stand-in and its tests.
#include "winshim/dxgi/WinD3D11.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

namespace winshim {

class SimTexture;

// The state of one keyed mutex. The owner side (the driver) writes only while it is free under
// key 0; it hands the texture over by setting the key to 1, or leaves it abandoned.
class KeyedMutexState {
public:
    HRESULT acquire(UINT64 key, DWORD milliseconds);
    HRESULT release(UINT64 key);
    // The driver's side: true when nobody holds it and it was handed back with key 0.
    bool freeForWriter();
    // The driver's side, without acquiring: the texture goes to whoever waits for key, or the
    // mutex is left as if its owner ended while holding it.
    void handOver(UINT64 key, bool abandon);
    bool held();
    UINT64 key();

private:
    std::mutex lock_;
    std::condition_variable changed_;
    bool held_ = false;
    bool abandoned_ = false;
    UINT64 key_ = 0;
};

// A new IDXGIKeyedMutex of a shared texture (it holds a reference to the texture).
IDXGIKeyedMutex *keyedMutexOf(SimTexture *texture);

// Publishes texture (a reference of its own) under name, with a new keyed mutex; an earlier texture of
// that name is withdrawn. Returns the mutex.
std::shared_ptr<KeyedMutexState> shareTexture(const std::u16string &name, SimTexture *texture);
void withdrawTexture(const std::u16string &name);
// The texture shared under name with a reference for the caller, or null.
SimTexture *openSharedTexture(const std::u16string &name);

} // namespace winshim
