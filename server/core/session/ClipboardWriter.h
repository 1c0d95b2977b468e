#pragma once
#include "server/base/ThreadSafety.h"
#include "server/core/session/ClientText.h"
#include "server/platform/SysClip.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <thread>

namespace Vymora {

// Puts clients' texts on the PC clipboard from a thread of its own, so that no session waits for the
// clipboard. The clipboard shows one text, the newest: the one whose last byte arrived last. A text
// that arrives while an older one still waits takes its place, one older than the text waiting or
// than the one last taken is dropped, and only the newest waiting text is written once the write
// under way ends. Only the text that is written is converted, once, by the backend. The buffer a large
// text leaves for the next one (SpareBytes) is given back once no text has come for spareHold.
//
// Threads: post may come from any session thread; stop and the destructor belong to the owner. The
// backend outlives the writer.
class ClipboardWriter {
public:
    // Texts in a burst find the buffer the one before left; a pause of this long ends the burst.
    static constexpr std::chrono::milliseconds kSpareHold{2000};

    explicit ClipboardWriter(SysClip &clipboard, std::chrono::milliseconds spareHold = kSpareHold);
    ~ClipboardWriter();
    ClipboardWriter(const ClipboardWriter &) = delete;
    ClipboardWriter &operator=(const ClipboardWriter &) = delete;

    // Hands a text over for the clipboard and returns at once. Once stop has begun, texts are dropped.
    void post(ClientText text);
    // Drops the text waiting and returns once the write under way, if any, has ended. Final.
    void stop();

private:
    void run();
    // Waits for the next text; false once stopping. After a write, a wait of spareHold gives back the
    // spare buffer first.
    bool next(ClientText &text, bool afterWrite);
    // Waits up to wait for a text or the stop; true when one came.
    bool dueWithin(std::chrono::milliseconds wait);

    SysClip &clipboard;
    const std::chrono::milliseconds spareHold;
    Mutex mutex;
    std::condition_variable wake;
    ClientText waiting VY_GUARDED_BY(mutex);
    bool hasWaiting VY_GUARDED_BY(mutex) = false;
    // The arrival of the newest text taken for the clipboard.
    uint64_t lastTaken VY_GUARDED_BY(mutex) = 0;
    bool stopping VY_GUARDED_BY(mutex) = false;
    std::thread thread;
};

} // namespace Vymora
