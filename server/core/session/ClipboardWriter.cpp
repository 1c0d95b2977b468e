#include "server/core/session/ClipboardWriter.h"

#include "server/base/Log.h"

#include <string>
#include <utility>

namespace Vymora {

ClipboardWriter::ClipboardWriter(SysClip &clipboard) : clipboard(clipboard), thread(&ClipboardWriter::run, this) {}

ClipboardWriter::~ClipboardWriter()
{
    stop();
}

// A text replaced before its write costs nothing more: the conversion to UTF-8 waits for the write.
void ClipboardWriter::post(const QString &text)
{
    {
        MutexLock hold(mutex);
        if (stopping)
            return;
        waiting = text;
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
        waiting.clear();
        hasWaiting = false;
    }
    wake.notify_one();
    if (thread.joinable())
        thread.join();
}

void ClipboardWriter::run()
{
    QString text;
    while (next(text)) {
        // A text the clipboard refuses after its retries is dropped with a line: the client has moved on.
        clipboard.setText(text.toStdString());
        text.clear();
    }
}

bool ClipboardWriter::next(QString &text)
{
    MutexLock hold(mutex);
    wake.wait(hold.native(), [this]() VY_REQUIRES(mutex) { return stopping || hasWaiting; });
    if (stopping)
        return false;
    text = std::move(waiting);
    waiting.clear();
    hasWaiting = false;
    return true;
}

} // namespace Vymora
