#include "server/platform/windows/WinClip.h"

#include "common/windows/WindowOwner.h"
#include "server/base/Log.h"
#include "server/base/SpareBytes.h"
#include "server/platform/windows/GlobalMemoryOwner.h"

#include <winapi.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <vector>

namespace Vymora {

namespace {

const WCHAR kMonitorClass[] = VY_W("VymoraClipboardMonitor");
// A system class: the window to write with needs no registration, which may be what failed.
const WCHAR kWriterClass[] = VY_W("STATIC");
const WCHAR kWriterTitle[] = VY_W("VymoraClipboardWriter");
constexpr DWORD kPollIntervalMs = 250;
constexpr int kOpenTries = 5;
// A client's text has nowhere else to go: it waits longer for the clipboard than a read does.
constexpr int kWriteOpenTries = 30;
constexpr auto kOpenRetryPause = std::chrono::milliseconds(10);

// Counts a call while it runs.
class InFlight {
public:
    explicit InFlight(std::atomic<int> &count) : count(count) { ++count; }
    ~InFlight() { --count; }
    InFlight(const InFlight &) = delete;
    InFlight &operator=(const InFlight &) = delete;

private:
    std::atomic<int> &count;
};

// An unnamed event, not signalled; false, having said why, when the system refuses it.
bool makeEvent(HandleOwner &event, BOOL manualReset)
{
    event.reset(CreateEventW(nullptr, manualReset, FALSE, nullptr));
    if (event)
        return true;
    logErr("clipboard monitor: CreateEvent failed, error 0x%lx", static_cast<unsigned long>(GetLastError()));
    return false;
}

// Registered once per process; a refusal sends every later monitor thread of the process to polling.
bool monitorClassRegistered()
{
    static const bool registered = [] {
        WNDCLASSEXW windowClass{};
        windowClass.cbSize = sizeof windowClass;
        windowClass.lpfnWndProc = DefWindowProcW;
        windowClass.hInstance = GetModuleHandleW(nullptr);
        windowClass.lpszClassName = kMonitorClass;
        return RegisterClassExW(&windowClass) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
    }();
    return registered;
}

// Another program may hold the clipboard for a moment: a few tries before giving up. A write's tries
// name the owner's window as it is then, and end once it has none (never made, or gone since the last
// try): an opening that names no window empties the clipboard, dropping the PC's copy, and then has its
// data refused.
bool openClipboardRetry(int tries = kOpenTries, const std::atomic<HWND> *owner = nullptr)
{
    for (int attempt = 0; attempt < tries; ++attempt) {
        const HWND window = owner ? owner->load() : nullptr;
        if (owner && !window)
            return false;
        const auto tried = std::chrono::steady_clock::now();
        if (OpenClipboard(window))
            return true;
        std::this_thread::sleep_until(tried + kOpenRetryPause);
    }
    return false;
}

// Clients' texts run to megabytes and many sessions convert at once: a text goes into the clipboard's
// block, and back to what the clipboard will read, a piece at a time, never as whole interim copies.
constexpr size_t kPieceUnits = size_t(64) << 10;

// The end of the UTF-8 piece that starts at from, before to: at most kPieceUnits on, never inside a
// character (a run of stray continuation bytes is cut anywhere, as each converts alone).
size_t utf8PieceEnd(const std::string &text, size_t from, size_t to)
{
    size_t end = std::min(to, from + kPieceUnits);
    while (end < to && end > from && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    return end > from ? end : std::min(to, from + kPieceUnits);
}

// The passes over a client's text take its bytes a block at a time, each through a copy of its own that
// nothing written to out can change, in loops of a fixed length: the compiler takes them in vectors.
// ISO-8859-1 is widened 64 bytes at a time.
constexpr size_t kBlockBytes = 64;

// The part of a client's text the clipboard shows, and its line feeds, each of which may take a
// carriage return before it: the block's most units are one a byte and one a line feed.
struct ShownText {
    size_t length = 0;
    size_t lineFeeds = 0;
};

// The line feeds are counted sixteen bytes at a time, in a lane for each byte of a block: kept in one
// vector register, where more lanes would go through memory.
constexpr size_t kLaneBytes = 16;

// The line feeds in bytes[0, n), counted in the lanes and summed once: n is at most 255 blocks, which no
// lane's count passes.
size_t lineFeedsIn(const char *bytes, size_t n)
{
    unsigned char lanes[kLaneBytes] = {};
    size_t i = 0;
    for (unsigned char block[kLaneBytes]; i + sizeof block <= n; i += sizeof block) {
        std::memcpy(block, bytes + i, sizeof block);
        for (size_t k = 0; k < sizeof block; ++k)
            lanes[k] += block[k] == '\n' ? 1 : 0;
    }
    size_t feeds = 0;
    for (const unsigned char lane : lanes)
        feeds += lane;
    for (; i < n; ++i)
        feeds += bytes[i] == '\n' ? 1 : 0;
    return feeds;
}

// CF_UNICODETEXT ends at its first 0, so what a client sent after one is never read, and never
// converted. The 0 is looked for a stretch at a time, and each stretch's line feeds are counted while
// it is still in the cache: a text of megabytes is read from memory once to size its block.
ShownText shownText(const std::string &text)
{
    constexpr size_t kCountedBytes = 255 * kLaneBytes;
    ShownText shown;
    for (size_t from = 0; from < text.size(); from += kCountedBytes) {
        const char *stretch = text.data() + from;
        const size_t n = std::min(kCountedBytes, text.size() - from);
        const auto *zero = static_cast<const char *>(std::memchr(stretch, 0, n));
        shown.lineFeeds += lineFeedsIn(stretch, zero ? size_t(zero - stretch) : n);
        if (zero) {
            shown.length = size_t(zero - text.data());
            return shown;
        }
    }
    shown.length = text.size();
    return shown;
}

// Clients send "\n" line ends; Windows programs expect "\r\n". The byte at i as the units it takes at
// out: a carriage return before a line feed that has none, and an ISO-8859-1 byte as its own code
// point.
size_t latin1UnitsAt(const char *bytes, size_t i, WCHAR *out)
{
    const auto byte = static_cast<unsigned char>(bytes[i]);
    if (byte == '\n' && (i == 0 || bytes[i - 1] != '\r')) {
        out[0] = u'\r';
        out[1] = u'\n';
        return 2;
    }
    out[0] = WCHAR(byte);
    return 1;
}

// bytes[from, to) of ISO-8859-1 as UTF-16 with Windows line ends at out: the units written. A block
// without a line feed is widened whole, a unit a byte.
size_t widenLatin1(const char *bytes, size_t from, size_t to, WCHAR *out)
{
    size_t units = 0;
    size_t i = from;
    for (unsigned char block[kBlockBytes]; i + sizeof block <= to; i += sizeof block) {
        std::memcpy(block, bytes + i, sizeof block);
        unsigned char feeds = 0;
        for (size_t k = 0; k < sizeof block; ++k)
            feeds |= block[k] == '\n' ? 1 : 0;
        if (feeds) {
            for (size_t k = 0; k < sizeof block; ++k)
                units += latin1UnitsAt(bytes, i + k, out + units);
            continue;
        }
        for (size_t k = 0; k < sizeof block; ++k)
            out[units + k] = WCHAR(block[k]);
        units += sizeof block;
    }
    for (; i < to; ++i)
        units += latin1UnitsAt(bytes, i, out + units);
    return units;
}

// The ISO-8859-1 text[0, length) as CF_UNICODETEXT holds it, into out, in one pass a piece at a time;
// false when stop is set between two pieces.
bool latin1WindowsText(const std::string &text, size_t length, WCHAR *out, size_t &units, const std::atomic<bool> *stop)
{
    units = 0;
    for (size_t from = 0; from < length;) {
        if (stop && stop->load())
            return false;
        const size_t to = std::min(length, from + kPieceUnits);
        units += widenLatin1(text.data(), from, to, out + units);
        from = to;
    }
    return true;
}

// The UTF-8 text[from, to) as UTF-16 at out + units; false when it does not convert, or when stop is
// set between two pieces.
bool utf8ToWide(const std::string &text, size_t from, size_t to, WCHAR *out, size_t &units, const std::atomic<bool> *stop)
{
    while (from < to) {
        if (stop && stop->load())
            return false;
        const size_t end = utf8PieceEnd(text, from, to);
        const int bytes = int(end - from);
        // A piece takes at most a unit a byte.
        const int n = MultiByteToWideChar(CP_UTF8, 0, text.data() + from, bytes, out + units, bytes);
        if (n <= 0)
            return false;
        units += size_t(n);
        from = end;
    }
    return true;
}

// The UTF-8 text[0, length) as CF_UNICODETEXT holds it, into out; false when it does not convert or
// stop was set.
bool utf8WindowsText(const std::string &text, size_t length, WCHAR *out, size_t &units, const std::atomic<bool> *stop)
{
    units = 0;
    size_t from = 0;
    const char *begin = text.data();
    for (const char *feed = begin; (feed = static_cast<const char *>(std::memchr(feed, '\n', length - size_t(feed - begin))));
         ++feed) {
        const size_t at = size_t(feed - begin);
        if (!utf8ToWide(text, from, at, out, units, stop))
            return false;
        if (at == 0 || text[at - 1] != '\r')
            out[units++] = u'\r';
        from = at;
    }
    return utf8ToWide(text, from, length, out, units, stop);
}

// text[0, length) as CF_UNICODETEXT holds it, into out, which has room for a unit a byte and a
// carriage return a line feed: its length in UTF-16 units, or false when it does not convert or stop
// was set.
bool windowsText(const std::string &text, size_t length, SysClip::Encoding encoding, WCHAR *out, size_t &units,
                 const std::atomic<bool> *stop)
{
    if (encoding == SysClip::Encoding::Latin1)
        return latin1WindowsText(text, length, out, units, stop);
    return utf8WindowsText(text, length, out, units, stop);
}

// The end of the UTF-16 piece that starts at from: never between the two halves of a pair.
size_t utf16PieceEnd(const WCHAR *wide, size_t from, size_t to)
{
    size_t end = std::min(to, from + kPieceUnits);
    if (end < to && end - from > 1 && wide[end - 1] >= 0xD800 && wide[end - 1] < 0xDC00)
        --end;
    return end;
}

// wide[0, length) as UTF-8 into out (only counted when out is null); false when it does not convert.
bool utf8Pieces(const WCHAR *wide, size_t length, char *out, size_t &bytes)
{
    bytes = 0;
    for (size_t from = 0; from < length;) {
        const size_t end = utf16PieceEnd(wide, from, length);
        const int n = WideCharToMultiByte(CP_UTF8, 0, wide + from, int(end - from), out ? out + bytes : nullptr,
                                          out ? int((end - from) * 3) : 0, nullptr, nullptr);
        if (n <= 0)
            return false;
        bytes += size_t(n);
        from = end;
    }
    return true;
}

// A lone "\r" is kept: only the pair is a Windows line end.
void dropCarriageReturns(std::string &text)
{
    size_t kept = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
            continue;
        text[kept++] = text[i];
    }
    text.resize(kept);
}

// The clipboard's UTF-16 text up to its terminating 0 as a client's text: UTF-8 with "\n" line ends;
// empty when it does not convert.
std::string clientTextOf(const WCHAR *wide)
{
    size_t length = 0;
    while (wide[length])
        ++length;
    size_t bytes = 0;
    if (!utf8Pieces(wide, length, nullptr, bytes) || bytes == 0)
        return std::string();
    std::string out(bytes, '\0');
    if (!utf8Pieces(wide, length, &out[0], bytes))
        return std::string();
    dropCarriageReturns(out);
    return out;
}

bool readText(std::string &out)
{
    if (!openClipboardRetry()) {
        logErr("clipboard: another program kept it open; its copy was not read");
        return false;
    }
    HANDLE data = GetClipboardData(CF_UNICODETEXT);
    const auto *wide = data ? static_cast<const WCHAR *>(GlobalLock(data)) : nullptr;
    if (!wide) {
        CloseClipboard();
        return false;
    }
    out = clientTextOf(wide);
    GlobalUnlock(data);
    CloseClipboard();
    return true;
}

// The text as CF_UNICODETEXT holds it: UTF-16 units and a terminating 0, in movable memory, converted
// from the client's encoding in one pass straight into the block. The block is sized for the most
// units the shown text can take (one a byte, and a carriage return a line feed): what follows the
// terminating 0 is never read. A text that does not convert goes over empty; a stop begun meanwhile
// ends the conversion between two pieces, leaving no block.
GlobalMemoryOwner textBlockOf(const std::string &text, SysClip::Encoding encoding, const std::atomic<bool> &stopping)
{
    const ShownText shown = shownText(text);
    GlobalMemoryOwner memory(GlobalAlloc(GMEM_MOVEABLE, (shown.length + shown.lineFeeds + 1) * sizeof(WCHAR)));
    auto *target = memory ? static_cast<WCHAR *>(GlobalLock(memory.get())) : nullptr;
    if (!target)
        return GlobalMemoryOwner();
    size_t units = 0;
    if (!windowsText(text, shown.length, encoding, target, units, &stopping))
        units = 0;
    target[units] = 0;
    GlobalUnlock(memory.get());
    if (stopping)
        return GlobalMemoryOwner();
    return memory;
}

bool isValidUtf8(const std::string &text)
{
    return text.empty() || MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), int(text.size()), nullptr, 0) > 0;
}

bool isAscii(const std::string &text)
{
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// What the clipboard will read back of a client's text: valid UTF-8 (or ASCII) without a 0, the usual
// client text, reads back as it is but for its line ends; anything else goes through the writer's and
// the reader's conversions.
std::string readBackOf(const std::string &text, SysClip::Encoding encoding)
{
    const bool utf8 = encoding == SysClip::Encoding::Utf8 ? isValidUtf8(text) : isAscii(text);
    if (utf8 && text.find('\0') == std::string::npos) {
        std::string plain = text;
        dropCarriageReturns(plain);
        return plain;
    }
    const ShownText shown = shownText(text);
    std::vector<WCHAR> wide(shown.length + shown.lineFeeds + 1);
    size_t units = 0;
    if (!windowsText(text, shown.length, encoding, wide.data(), units, nullptr))
        units = 0;
    wide[units] = 0;
    return clientTextOf(wide.data());
}

// Once SetClipboardData has taken the block, the clipboard owns it. The window the clipboard is opened
// with becomes its owner. A stop takes the window away from a write that waits for the clipboard: the
// stop has said already that the texts on their way are not copied.
bool writeBlock(GlobalMemoryOwner memory, const std::atomic<HWND> &owner, const std::atomic<bool> &stopping)
{
    if (!openClipboardRetry(kWriteOpenTries, &owner)) {
        if (stopping)
            return false;
        if (owner.load())
            logErr("clipboard: another program kept it open; the client's text was not copied");
        else
            logErr("clipboard: no window to write with; the client's text was not copied");
        return false;
    }
    const bool written = EmptyClipboard() && SetClipboardData(CF_UNICODETEXT, memory.get());
    if (written)
        memory.release();
    else
        logErr("clipboard: the system refused the client's text (error %lu); it was not copied",
               static_cast<unsigned long>(GetLastError()));
    CloseClipboard();
    return written;
}

} // namespace

// The clipboard's turn, held across one read or write of it. The monitor reads and the writers write
// one at a time, as with one lock, but a stop ends the wait for the turn: a monitor that waits behind a
// client's write of megabytes gives up and ends at once.
class WinClip::Turn {
public:
    explicit Turn(WinClip &clip) : clip(clip)
    {
        std::unique_lock<std::mutex> hold(clip.mutex);
        clip.turnFree.wait(hold, [&] { return !clip.turnTaken || clip.stopping; });
        taken = !clip.stopping;
        if (taken)
            clip.turnTaken = true;
    }
    ~Turn()
    {
        if (!taken)
            return;
        {
            // Set under the lock: a stop that sees the turn free may close the event at once.
            std::lock_guard<std::mutex> hold(clip.mutex);
            clip.turnTaken = false;
            SetEvent(clip.turnGivenBack.get());
        }
        clip.turnFree.notify_all();
    }
    Turn(const Turn &) = delete;
    Turn &operator=(const Turn &) = delete;

    // False when stop began before the turn came.
    bool taken = false;

private:
    WinClip &clip;
};

WinClip::~WinClip()
{
    stop();
}

bool WinClip::start()
{
    if (running)
        return true;
    stopping = false;
    lastSequence = GetClipboardSequenceNumber();
    if (!makeEvent(stopEvent, TRUE) || !makeEvent(turnGivenBack, FALSE))
        return false;
    {
        std::lock_guard<std::mutex> hold(mutex);
        windowSettled = false;
    }
    running = true;
    thread = std::thread(&WinClip::monitorThread, this);
    return true;
}

void WinClip::setListener(Listener newListener)
{
    std::lock_guard<std::mutex> hold(mutex);
    listener = std::move(newListener);
}

// No mark for "the next change is ours": another program's copy right after ours can arrive as the
// same change. Keeping the text lets the comparison in onClipboardChanged skip our own write and
// still report anything else; it is kept as the client sent it and put in the form it reads back in
// only when another program's change has to be compared with it, which a write of ours that the
// clipboard's owner shows to be the last never needs. The turn spans the write, so that the monitor never
// reads the previous text while lastText already names the next one; the conversion comes before it,
// so that the texts of many sessions queue only for the clipboard itself.
bool WinClip::setText(std::string text, Encoding encoding)
{
    const InFlight counted(textsInFlight);
    if (stopping)
        return false;
    GlobalMemoryOwner memory = textBlockOf(text, encoding, stopping);
    if (stopping)
        return false;
    if (!memory) {
        logErr("clipboard: no memory for a client's text of %zu bytes; it was not copied", text.size());
        return false;
    }
    const Turn turn(*this);
    if (!turn.taken || !waitForWindow())
        return false;
    LastText previous{std::move(text), true, encoding};
    {
        std::lock_guard<std::mutex> hold(mutex);
        std::swap(lastText, previous);
    }
    const bool written = writeBlock(std::move(memory), ownWindow, stopping);
    if (!written) {
        std::lock_guard<std::mutex> hold(mutex);
        std::swap(lastText, previous);
    }
    // The text no longer kept lends its buffer to the next client's text.
    SpareBytes::keep(std::move(previous.text));
    return written;
}

// A stop does not wait for clients' texts to reach a clipboard the server is leaving: those that
// have not begun their write are dropped. A write under way finishes: the monitor leaves its wait for
// the turn, but keeps its window until that write is done.
void WinClip::stop()
{
    {
        std::lock_guard<std::mutex> hold(mutex);
        stopping = true;
    }
    turnFree.notify_all();
    const int left = textsInFlight.load();
    if (left > 0)
        logErr("clipboard: stopping; %d client texts on their way are not copied", left);
    if (running.exchange(false)) {
        SetEvent(stopEvent.get());
        thread.join();
    }
    stopEvent.reset();
    turnGivenBack.reset();
}

void WinClip::monitorThread()
{
    DWORD refused = 0;
    if (watchWithWindow(refused))
        return;
    logErr("clipboard monitor: no listening window (error %lu); polling the clipboard every %lu ms",
           static_cast<unsigned long>(refused), static_cast<unsigned long>(kPollIntervalMs));
    pollSequence();
}

// False, having undone what it made, when the window mode cannot start.
bool WinClip::watchWithWindow(DWORD &refused)
{
    if (!monitorClassRegistered()) {
        refused = GetLastError();
        return false;
    }
    const WindowOwner window(CreateWindowExW(0, kMonitorClass, kMonitorClass, 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                             GetModuleHandleW(nullptr), nullptr));
    if (!window || !AddClipboardFormatListener(window.get())) {
        refused = GetLastError();
        return false;
    }
    settleWindow(window.get());
    pumpMessages();
    // Before the window goes: a write from now on finds none and gives up.
    ownWindow = nullptr;
    letWriteUnderWayEnd();
    RemoveClipboardFormatListener(window.get());
    return true;
}

// The write under way may have opened the clipboard with the monitor's window, which must outlive it:
// the monitor takes the window's messages (the write's EmptyClipboard may send it one and wait for the
// answer) until the write gives the turn back. Once stopping, no write takes the turn again.
void WinClip::letWriteUnderWayEnd()
{
    HANDLE givenBack = turnGivenBack.get();
    for (;;) {
        {
            std::lock_guard<std::mutex> hold(mutex);
            if (!turnTaken)
                return;
        }
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
        if (MsgWaitForMultipleObjectsEx(1, &givenBack, INFINITE, QS_ALLINPUT, MWMO_INPUTAVAILABLE) == WAIT_FAILED)
            return;
    }
}

void WinClip::settleWindow(HWND window)
{
    ownWindow = window;
    {
        std::lock_guard<std::mutex> hold(mutex);
        windowSettled = true;
    }
    turnFree.notify_all();
}

// A text that comes while the monitor thread is still making its window waits for it: written without
// one, it would be refused.
bool WinClip::waitForWindow()
{
    std::unique_lock<std::mutex> hold(mutex);
    turnFree.wait(hold, [&] { return windowSettled || stopping; });
    return !stopping;
}

// Each clipboard change costs a whole read of the clipboard, and clients' texts can queue many: a
// stop ends the loop between two messages rather than after the last one.
void WinClip::pumpMessages()
{
    while (dispatchQueued()) {
        HANDLE stop = stopEvent.get();
        // A wait that cannot work would spin: the monitor ends instead.
        if (MsgWaitForMultipleObjectsEx(1, &stop, INFINITE, QS_ALLINPUT, MWMO_INPUTAVAILABLE) == WAIT_FAILED)
            return;
    }
}

bool WinClip::dispatchQueued()
{
    MSG message;
    while (!stopping && PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        if (message.message == WM_CLIPBOARDUPDATE)
            onClipboardChanged();
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    return !stopping;
}

// The window to write with is the clipboard's owner after each write: Windows sends it messages
// (another program emptying the clipboard waits for its answer), so the poll takes its messages too.
void WinClip::pollSequence()
{
    const WindowOwner writer(CreateWindowExW(0, kWriterClass, kWriterTitle, 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                             GetModuleHandleW(nullptr), nullptr));
    if (!writer)
        logErr("clipboard monitor: no window to write with (error %lu); clients' texts cannot be copied",
               static_cast<unsigned long>(GetLastError()));
    settleWindow(writer.get());
    HANDLE stop = stopEvent.get();
    while (dispatchQueued()) {
        if (GetClipboardSequenceNumber() != lastSequence)
            onClipboardChanged();
        const DWORD woke = writer ? MsgWaitForMultipleObjectsEx(1, &stop, kPollIntervalMs, QS_ALLINPUT, MWMO_INPUTAVAILABLE)
                                  : WaitForSingleObject(stop, kPollIntervalMs);
        if (woke == WAIT_OBJECT_0 || woke == WAIT_FAILED)
            break;
    }
    ownWindow = nullptr;
    letWriteUnderWayEnd();
}

// EmptyClipboard makes the window that opened the clipboard its owner: while the monitor's window owns
// it, no other program has written since our last write, and the clipboard holds the text lastText
// already names. A read would cost the text's whole size for nothing; clients' texts run to megabytes.
// Another program's write after ours makes that program the owner, and that change is read. Polling,
// the window is the one made to write with; without any, every change is read, and the comparison
// with lastText skips our own.
bool WinClip::ownWriteIsLast() const
{
    const HWND own = ownWindow.load();
    return own && GetClipboardOwner() == own;
}

// Within the monitor's turn, in which no write changes lastText: a client's text is put in its
// read-back form outside the lock, once.
bool WinClip::isLastText(const std::string &text)
{
    LastText last;
    {
        std::lock_guard<std::mutex> hold(mutex);
        if (!lastText.asSent)
            return text == lastText.text;
        std::swap(last, lastText);
    }
    last = LastText{readBackOf(last.text, last.encoding), false};
    std::lock_guard<std::mutex> hold(mutex);
    lastText = std::move(last);
    return text == lastText.text;
}

void WinClip::onClipboardChanged()
{
    const DWORD sequence = GetClipboardSequenceNumber();
    if (sequence == lastSequence)
        return;
    lastSequence = sequence;
    Listener report;
    std::string text;
    {
        // The turn may come after a client's write, or never once the stop has begun.
        const Turn turn(*this);
        if (!turn.taken || ownWriteIsLast() || !readText(text))
            return;
        if (isLastText(text))
            return;
        std::lock_guard<std::mutex> hold(mutex);
        lastText = LastText{text, false};
        report = listener;
    }
    if (report)
        report(text);
}

} // namespace Vymora
