#include "server/core/session/ClipboardWriter.h"

#include "server/base/Log.h"
#include "server/base/SpareBytes.h"

#include <utility>

namespace Vymora {

ClipboardWriter::ClipboardWriter(SysClip &clipboard, std::chrono::milliseconds spareHold)
    : clipboard(clipboard), spareHold(spareHold), thread(&ClipboardWriter::run, this)
{}

ClipboardWriter::~ClipboardWriter()
{
    stop();
}

// A text replaced before its write costs nothing more: the conversion waits for the write. The order
// is the texts' arrival, not the order in which sessions hand them over.
void ClipboardWriter::post(ClientText text)
{
    {
        MutexLock hold(mutex);
        if (stopping || text.arrival <= lastTaken || (hasWaiting && text.arrival <= waiting.arrival))
            return;
        waiting = std::move(text);
        hasWaiting = true;
    }
    wake.notify_one();
}

// The clipboard is left as the write under way makes it: a text cut off half way is no text a client
// sent.
void ClipboardWriter::stop()
{
    {
        MutexLock hold(mutex);
        stopping = true;
        if (hasWaiting)
            logErr("clipboard: stopping; the client text waiting is not copied");
        waiting = ClientText();
        hasWaiting = false;
    }
    wake.notify_one();
    if (thread.joinable())
        thread.join();
}

void ClipboardWriter::run()
{
    ClientText text;
    for (bool written = false; next(text, written); written = true) {
        // A text the clipboard refuses after its retries is dropped with a line: the client has moved on.
        clipboard.setText(std::move(text.bytes), text.encoding);
        text = ClientText();
    }
}

// The spare goes outside the lock: freeing megabytes would hold up the sessions' hand-overs.
bool ClipboardWriter::next(ClientText &text, bool afterWrite)
{
    if (afterWrite && !dueWithin(spareHold))
        SpareBytes::drop();
    MutexLock hold(mutex);
    wake.wait(hold.native(), [this]() VY_REQUIRES(mutex) { return stopping || hasWaiting; });
    if (stopping)
        return false;
    text = std::move(waiting);
    waiting = ClientText();
    hasWaiting = false;
    lastTaken = text.arrival;
    return true;
}

bool ClipboardWriter::dueWithin(std::chrono::milliseconds wait)
{
    MutexLock hold(mutex);
    return wake.wait_for(hold.native(), wait, [this]() VY_REQUIRES(mutex) { return stopping || hasWaiting; });
}

} // namespace Vymora
