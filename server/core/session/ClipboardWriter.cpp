#include "server/core/session/ClipboardWriter.h"

#include "server/base/Log.h"

#include <algorithm>
#include <string>
#include <utility>

namespace Vymora {

namespace {

bool isAscii(const std::string &bytes)
{
    return std::all_of(bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// The text as UTF-8, which the clipboard backend takes. UTF-8, and ASCII in either encoding, go on as
// they came, moved rather than copied; only ISO-8859-1 beyond ASCII is converted, into one string of
// the size it needs.
std::string utf8Of(ClientText &text)
{
    if (!text.latin1 || isAscii(text.bytes))
        return std::move(text.bytes);
    const std::string &bytes = text.bytes;
    const size_t high = size_t(std::count_if(bytes.begin(), bytes.end(),
                                             [](char c) { return static_cast<unsigned char>(c) >= 0x80; }));
    std::string out(bytes.size() + high, '\0');
    size_t at = 0;
    for (char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x80) {
            out[at++] = c;
            continue;
        }
        out[at++] = char(0xC0 | (byte >> 6));
        out[at++] = char(0x80 | (byte & 0x3F));
    }
    return out;
}

} // namespace

ClipboardWriter::ClipboardWriter(SysClip &clipboard) : clipboard(clipboard), thread(&ClipboardWriter::run, this) {}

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
    while (next(text)) {
        // A text the clipboard refuses after its retries is dropped with a line: the client has moved on.
        clipboard.setText(utf8Of(text));
        text = ClientText();
    }
}

bool ClipboardWriter::next(ClientText &text)
{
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

} // namespace Vymora
