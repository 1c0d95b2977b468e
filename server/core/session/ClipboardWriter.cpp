#include "server/core/session/ClipboardWriter.h"

#include "server/base/Log.h"

#include <string>
#include <utility>

namespace Vymora {

namespace {

// A client's text as UTF-8. ASCII, the usual kind, is narrowed a piece at a time straight into the
// string: a text of megabytes takes no interim copy. Anything else is converted whole.
std::string utf8Of(const QString &text)
{
    std::string out;
    out.reserve(size_t(text.size()));
    char piece[4096];
    const QChar *at = text.constData();
    const QChar *const end = at + text.size();
    while (at < end) {
        size_t n = 0;
        for (; n < sizeof piece && at < end && at->unicode() < 0x80; ++at)
            piece[n++] = char(at->unicode());
        if (n == 0)
            return text.toStdString();
        out.append(piece, n);
    }
    return out;
}

} // namespace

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
        clipboard.setText(utf8Of(text));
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
