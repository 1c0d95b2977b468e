#pragma once
#include "server/base/ThreadSafety.h"
#include "server/platform/SysClip.h"

#include <QString>

#include <condition_variable>
#include <thread>

namespace Vymora {

// Puts clients' texts on the PC clipboard from a thread of its own, so that no session waits for the
// clipboard. The clipboard shows one text, the last: a text that arrives while an earlier one still
// waits takes its place, and only the newest waiting text is written once the write under way ends.
//
// Threads: post may come from any session thread; stop and the destructor belong to the owner. The
// backend outlives the writer.
class ClipboardWriter {
public:
    explicit ClipboardWriter(SysClip &clipboard);
    ~ClipboardWriter();
    ClipboardWriter(const ClipboardWriter &) = delete;
    ClipboardWriter &operator=(const ClipboardWriter &) = delete;

    // Hands a text over for the clipboard and returns at once; it replaces the text still waiting, if
    // any. Once stop has begun, texts are dropped.
    void post(const QString &text);
    // Drops the text waiting and returns once the write under way, if any, has ended. Final.
    void stop();

private:
    void run();
    // Waits for the next text; false once stopping.
    bool next(QString &text);

    SysClip &clipboard;
    Mutex mutex;
    std::condition_variable wake;
    QString waiting VY_GUARDED_BY(mutex);
    bool hasWaiting VY_GUARDED_BY(mutex) = false;
    bool stopping VY_GUARDED_BY(mutex) = false;
    std::thread thread;
};

} // namespace Vymora
