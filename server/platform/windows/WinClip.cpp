#include "server/platform/windows/WinClip.h"

#include "server/core/Log.h"
#include "server/platform/windows/GlobalMemoryOwner.h"

#include <winapi.h>

#include <algorithm>
#include <chrono>

namespace Vymora {

namespace {

const WCHAR kMonitorClass[] = VY_W("VymoraClipboardMonitor");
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

// Another program may hold the clipboard for a moment: a few tries before giving up.
bool openClipboardRetry(int tries = kOpenTries)
{
    for (int attempt = 0; attempt < tries; ++attempt) {
        const auto tried = std::chrono::steady_clock::now();
        if (OpenClipboard(nullptr))
            return true;
        std::this_thread::sleep_until(tried + kOpenRetryPause);
    }
    return false;
}

std::string toUtf8(const WCHAR *wide)
{
    const int size = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 1)
        return std::string();
    std::string out(size_t(size), '\0');
    if (WideCharToMultiByte(CP_UTF8, 0, wide, -1, &out[0], size, nullptr, nullptr) != size)
        return std::string();
    out.resize(size_t(size - 1));
    return out;
}

WString toUtf16(const std::string &utf8)
{
    if (utf8.empty())
        return WString();
    const int size = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), nullptr, 0);
    if (size <= 0)
        return WString();
    WString out(size_t(size), u'\0');
    if (MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), &out[0], size) != size)
        return WString();
    return out;
}

// Clients send "\n" line ends; Windows programs expect "\r\n". The text goes over in the pieces
// between line feeds, so that megabytes convert at the pace of memory.
std::string withCarriageReturns(const std::string &text)
{
    std::string out;
    out.reserve(text.size() + size_t(std::count(text.begin(), text.end(), '\n')));
    size_t from = 0;
    for (size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 1)) {
        out.append(text, from, at - from);
        if (at == 0 || text[at - 1] != '\r')
            out += '\r';
        from = at;
    }
    out.append(text, from, std::string::npos);
    return out;
}

// A lone "\r" is kept: only the pair is a Windows line end.
std::string withoutCarriageReturns(const std::string &text)
{
    std::string out;
    out.reserve(text.size());
    size_t from = 0;
    for (size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", at + 2)) {
        out.append(text, from, at - from);
        from = at + 1;
    }
    out.append(text, from, std::string::npos);
    return out;
}

bool readText(std::string &out)
{
    if (!openClipboardRetry())
        return false;
    HANDLE data = GetClipboardData(CF_UNICODETEXT);
    const auto *wide = data ? static_cast<const WCHAR *>(GlobalLock(data)) : nullptr;
    if (!wide) {
        CloseClipboard();
        return false;
    }
    out = withoutCarriageReturns(toUtf8(wide));
    GlobalUnlock(data);
    CloseClipboard();
    return true;
}

// The text as CF_UNICODETEXT holds it: UTF-16 units and a terminating 0, in movable memory.
GlobalMemoryOwner textBlockOf(const WString &wide)
{
    GlobalMemoryOwner memory(GlobalAlloc(GMEM_MOVEABLE, (wide.size() + 1) * sizeof(WCHAR)));
    auto *target = memory ? static_cast<WCHAR *>(GlobalLock(memory.get())) : nullptr;
    if (!target)
        return GlobalMemoryOwner();
    std::copy(wide.begin(), wide.end(), target);
    target[wide.size()] = 0;
    GlobalUnlock(memory.get());
    return memory;
}

// Once SetClipboardData has taken the block, the clipboard owns it.
bool writeBlock(GlobalMemoryOwner memory)
{
    if (!openClipboardRetry(kWriteOpenTries)) {
        logErr("clipboard: another program kept it open; the client's text was not copied");
        return false;
    }
    const bool written = EmptyClipboard() && SetClipboardData(CF_UNICODETEXT, memory.get());
    if (written)
        memory.release();
    CloseClipboard();
    return written;
}

} // namespace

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
    stopEvent.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!stopEvent) {
        logErr("clipboard monitor: CreateEvent failed, error 0x%lx", static_cast<unsigned long>(GetLastError()));
        return false;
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
// same change. Keeping the text as it will read back lets the comparison in onClipboardChanged skip
// our own write and still report anything else. The lock spans the write, so that the monitor never
// reads the previous text while lastText already names the next one; the conversion comes before it,
// so that the texts of many sessions queue only for the clipboard itself.
bool WinClip::setText(const std::string &utf8)
{
    const InFlight counted(textsInFlight);
    if (stopping)
        return false;
    const WString wide = toUtf16(withCarriageReturns(utf8));
    GlobalMemoryOwner memory = textBlockOf(wide);
    if (!memory)
        return false;
    std::string readBack = withoutCarriageReturns(toUtf8(wide.c_str()));
    std::lock_guard<std::mutex> hold(mutex);
    if (stopping)
        return false;
    std::swap(lastText, readBack);
    if (writeBlock(std::move(memory)))
        return true;
    std::swap(lastText, readBack);
    return false;
}

// A stop does not wait for clients' texts to reach a clipboard the server is leaving: those that
// have not begun their write are dropped. A write under way finishes.
void WinClip::stop()
{
    stopping = true;
    const int left = textsInFlight.load();
    if (left > 0)
        logErr("clipboard: stopping; %d client texts on their way are not copied", left);
    if (running.exchange(false)) {
        SetEvent(stopEvent.get());
        thread.join();
    }
    stopEvent.reset();
}

void WinClip::monitorThread()
{
    if (!watchWithWindow())
        pollSequence();
}

// False, having undone what it made, when the window mode cannot start.
bool WinClip::watchWithWindow()
{
    if (!monitorClassRegistered())
        return false;
    HWND window = CreateWindowExW(0, kMonitorClass, kMonitorClass, 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                  GetModuleHandleW(nullptr), nullptr);
    if (!window)
        return false;
    if (!AddClipboardFormatListener(window)) {
        DestroyWindow(window);
        return false;
    }
    pumpMessages();
    RemoveClipboardFormatListener(window);
    DestroyWindow(window);
    return true;
}

void WinClip::pumpMessages()
{
    for (;;) {
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            if (message.message == WM_CLIPBOARDUPDATE)
                onClipboardChanged();
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
        if (!running)
            return;
        HANDLE stop = stopEvent.get();
        // A wait that cannot work would spin: the monitor ends instead.
        if (MsgWaitForMultipleObjectsEx(1, &stop, INFINITE, QS_ALLINPUT, MWMO_INPUTAVAILABLE) == WAIT_FAILED)
            return;
    }
}

void WinClip::pollSequence()
{
    while (running) {
        if (GetClipboardSequenceNumber() != lastSequence)
            onClipboardChanged();
        if (WaitForSingleObject(stopEvent.get(), kPollIntervalMs) == WAIT_OBJECT_0)
            return;
    }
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
        std::lock_guard<std::mutex> hold(mutex);
        if (!readText(text) || text == lastText)
            return;
        lastText = text;
        report = listener;
    }
    if (report)
        report(text);
}

} // namespace Vymora
