/*
 * Keeps the windows, classes and per-thread message queues of the process in one table, and builds
 * the window and message calls on it. Posting stores a message in the queue of the window's
 * thread, marks that queue fresh and then wakes the waiters; GetMessageW and
 * MsgWaitForMultipleObjectsEx sleep in waitForObjects with a predicate that reads the queue again.
 * A window's procedure is looked up under the lock but called after its release, because
 * procedures call back into these functions and the mutex is not recursive.
 */
#include "winshim/windows/WindowTable.h"

#include "winshim/display/DesktopBroadcast.h"
#include "winshim/machine/Machine.h"
#include "winshim/objects/ObjectWait.h"
#include "winshim/objects/Objects.h"

#include <chrono>
#include <deque>
#include <map>
#include <mutex>

namespace {

struct WindowClass {
    WNDPROC proc;
};

struct Window {
    WNDPROC proc;
    DWORD thread;
    LONG_PTR userData;
    bool topLevel;
};

struct ThreadQueue {
    std::deque<MSG> messages;
    // A quit request is a flag, not a stored message: takeMessage makes the WM_QUIT once no stored
    // message matches.
    bool quit = false;
    int quitCode = 0;
    // A message came since the thread last looked at its queue.
    bool fresh = false;
};

// Every window, class and queue of the process, under one lock; window procedures run outside it.
struct WindowSystem {
    std::mutex lock;
    // Keyed by the folded name from classKey, so every lookup must fold its name too.
    std::map<std::u16string, WindowClass> classes;
    std::map<HWND, Window> windows;
    // Entries appear on first use through operator[], so a thread that never received a message
    // simply has an empty queue.
    std::map<DWORD, ThreadQueue> queues;
    ATOM nextAtom = 0xC000;
    // Handles go up by 4 and are not reused: the first window is 0x10010, the second 0x10014. A
    // stale handle therefore never names a newer window.
    uintptr_t nextWindow = 0x10010;
};

WindowSystem &windowSystem()
{
    // Allocated once and never freed, so windows can still be used while static objects are being
    // destroyed at exit.
    static WindowSystem *instance = [] {
        auto *system = new WindowSystem;
        // The system's own class, which every process has without registering it.
        system->classes.emplace(u"static", WindowClass{DefWindowProcW});
        return system;
    }();
    return *instance;
}

// As a window filter this value selects only messages with a null hwnd, those posted to the thread
// itself.
HWND const threadOnly = reinterpret_cast<HWND>(static_cast<intptr_t>(-1));

// Folds only A to Z, so "STATIC" and "Static" both give "static" while other letters stay as they
// are. The name must not be null.
std::u16string classKey(LPCWSTR name)
{
    std::u16string key;
    for (; *name; ++name)
        key += *name >= u'A' && *name <= u'Z' ? char16_t(*name - u'A' + u'a') : *name;
    return key;
}

// True when the fault plan refuses this call. The last error is then the plan's "lastError", with
// fallbackError as the default.
bool faulted(const char *api, DWORD fallbackError)
{
    winshim::Json fault;
    if (!winshim::takeFault(api, fault))
        return false;
    SetLastError(DWORD(winshim::intOf(winshim::member(fault, "lastError"), fallbackError)));
    return true;
}

// Milliseconds of a steady clock cut to 32 bits, so the value wraps to 0 about every 49.7 days;
// only differences between two ticks mean something.
DWORD tickNow()
{
    using namespace std::chrono;
    return DWORD(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// Both the window and the range must fit. A range of 0x0400 to 0x0400 takes WM_USER alone, while 0
// to 0 switches the range test off.
bool matches(const MSG &m, HWND window, UINT filterMin, UINT filterMax)
{
    if (window == threadOnly && m.hwnd)
        return false;
    if (window && window != threadOnly && m.hwnd != window)
        return false;
    return (filterMin == 0 && filterMax == 0) || (m.message >= filterMin && m.message <= filterMax);
}

// Takes (or, without remove, copies) the first matching message of the calling thread. Called with the
// lock held.
bool takeMessage(ThreadQueue &queue, MSG &out, HWND window, UINT filterMin, UINT filterMax, bool remove)
{
    // Cleared even when nothing matches or the message is only copied: whatever is queued now has
    // been looked at, and only a later post counts as new.
    queue.fresh = false;
    // Searching from the front keeps matching messages in the order they were posted.
    for (auto it = queue.messages.begin(); it != queue.messages.end(); ++it) {
        if (!matches(*it, window, filterMin, filterMax))
            continue;
        out = *it;
        if (remove)
            queue.messages.erase(it);
        return true;
    }
    // No stored message matched. A pending quit is now reported whatever the filter says, with the
    // exit code in wParam.
    if (!queue.quit)
        return false;
    out = MSG{nullptr, WM_QUIT, WPARAM(queue.quitCode), 0, tickNow(), {0, 0}, 0};
    // Only a removing call uses up the quit request; after a mere peek the next call reports it
    // again.
    if (remove)
        queue.quit = false;
    return true;
}

// The test that waiting threads run. It takes the lock itself, so the caller must not hold it.
// After a message was peeked at but left in the queue, freshOnly gives false, while without
// freshOnly the answer is true.
bool queueHolds(DWORD thread, bool freshOnly)
{
    WindowSystem &s = windowSystem();
    std::lock_guard<std::mutex> hold(s.lock);
    const ThreadQueue &queue = s.queues[thread];
    return freshOnly ? queue.fresh : !queue.messages.empty() || queue.quit;
}

// Needs the lock held by the caller. erase returns the following element, so the iterator is moved
// on by hand only past messages that stay.
void dropQueued(WindowSystem &s, HWND window, DWORD thread)
{
    std::deque<MSG> &messages = s.queues[thread].messages;
    for (auto it = messages.begin(); it != messages.end();)
        it = it->hwnd == window ? messages.erase(it) : it + 1;
}

// The window's procedure, or null with ERROR_INVALID_WINDOW_HANDLE.
WNDPROC procOf(HWND window)
{
    WindowSystem &s = windowSystem();
    std::lock_guard<std::mutex> hold(s.lock);
    const auto found = s.windows.find(window);
    if (found == s.windows.end()) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    return found->second.proc;
}

} // namespace

namespace winshim {

bool windowExists(HWND window)
{
    WindowSystem &s = windowSystem();
    std::lock_guard<std::mutex> hold(s.lock);
    return s.windows.count(window) != 0;
}

// Returns a copy of the handles, so the caller can send to them without the lock. A window may be
// gone by then, which deliverBroadcast tolerates.
std::vector<HWND> topLevelWindows()
{
    WindowSystem &s = windowSystem();
    std::lock_guard<std::mutex> hold(s.lock);
    std::vector<HWND> found;
    for (const auto &w : s.windows)
        if (w.second.topLevel)
            found.push_back(w.first);
    return found;
}

void deliverBroadcast(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    WNDPROC proc = nullptr;
    {
        WindowSystem &s = windowSystem();
        std::lock_guard<std::mutex> hold(s.lock);
        const auto found = s.windows.find(window);
        // A window destroyed since the caller listed it is skipped without touching the last
        // error.
        if (found == s.windows.end())
            return;
        if (found->second.thread == GetCurrentThreadId())
            proc = found->second.proc;
    }
    // A null procedure here means another thread owns the window, since a class cannot be
    // registered without one. PostMessageW takes the lock itself, so this must stay outside the
    // block above.
    if (proc)
        proc(window, message, wParam, lParam);
    else
        PostMessageW(window, message, wParam, lParam);
}

LRESULT sendToOwnWindow(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    WNDPROC proc = nullptr;
    {
        WindowSystem &s = windowSystem();
        std::lock_guard<std::mutex> hold(s.lock);
        const auto found = s.windows.find(window);
        if (found == s.windows.end()) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return 0;
        }
        if (found->second.thread == GetCurrentThreadId())
            proc = found->second.proc;
    }
    // For a window of another thread the message is neither run nor queued, and the last error
    // stays unchanged.
    return proc ? proc(window, message, wParam, lParam) : 0;
}

} // namespace winshim

ATOM WINAPI RegisterClassExW(const WNDCLASSEXW *windowClass)
{
    // The structure must carry its exact size in cbSize, besides a name and a procedure. Such
    // errors are answered before the fault plan is asked.
    if (!windowClass || windowClass->cbSize != sizeof(WNDCLASSEXW) || !windowClass->lpszClassName ||
        !windowClass->lpfnWndProc) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (faulted("RegisterClassExW", ERROR_NOT_ENOUGH_MEMORY))
        return 0;
    WindowSystem &s = windowSystem();
    std::lock_guard<std::mutex> hold(s.lock);
    // emplace leaves an existing entry alone, so a second registration cannot replace the first
    // procedure. "Static" is refused as well, because "static" is in the table from the start.
    if (!s.classes.emplace(classKey(windowClass->lpszClassName), WindowClass{windowClass->lpfnWndProc}).second) {
        SetLastError(ERROR_CLASS_ALREADY_EXISTS);
        return 0;
    }
    return s.nextAtom++;
}

HWND WINAPI CreateWindowExW(DWORD, LPCWSTR className, LPCWSTR, DWORD, int, int, int, int, HWND parent, HMENU,
                            HINSTANCE, LPVOID)
{
    if (!className) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (faulted("CreateWindowExW", ERROR_NOT_ENOUGH_MEMORY))
        return nullptr;
    HWND window = nullptr;
    {
        WindowSystem &s = windowSystem();
        std::lock_guard<std::mutex> hold(s.lock);
        // HWND_MESSAGE is a marker and not in the table, so it has to be let through before the
        // lookup.
        if (parent && parent != HWND_MESSAGE && !s.windows.count(parent)) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return nullptr;
        }
        const auto found = s.classes.find(classKey(className));
        if (found == s.classes.end()) {
            SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
            return nullptr;
        }
        window = reinterpret_cast<HWND>(s.nextWindow);
        s.nextWindow += 4;
        // The procedure is copied from the class and the calling thread becomes the owner for
        // good. Only a null parent makes the window top-level; children and message-only windows
        // stay out of topLevelWindows.
        s.windows[window] = Window{found->second.proc, GetCurrentThreadId(), 0, parent == nullptr};
    }
    // A top-level window hears of display and power changes from the machine.
    if (!parent)
        winshim::watchDesktopBroadcasts();
    return window;
}

BOOL WINAPI DestroyWindow(HWND window)
{
    WindowSystem &s = windowSystem();
    WNDPROC proc = nullptr;
    {
        std::lock_guard<std::mutex> hold(s.lock);
        const auto found = s.windows.find(window);
        if (found == s.windows.end()) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return FALSE;
        }
        // Only the owner gets past this point, so the procedure below runs on the window's own
        // thread.
        if (found->second.thread != GetCurrentThreadId()) {
            SetLastError(ERROR_ACCESS_DENIED);
            return FALSE;
        }
        proc = found->second.proc;
    }
    // The window is still in the table during WM_DESTROY, so its procedure can read its user data
    // one last time. The lock is free here for the same calls.
    proc(window, WM_DESTROY, 0, 0);
    std::lock_guard<std::mutex> hold(s.lock);
    // Erased by handle rather than through the earlier iterator, because the procedure ran without
    // the lock and may have changed the table.
    s.windows.erase(window);
    // Comes after WM_DESTROY so that messages the procedure posted to its own window are dropped
    // too.
    dropQueued(s, window, GetCurrentThreadId());
    return TRUE;
}

LONG_PTR WINAPI SetWindowLongPtrW(HWND window, int index, LONG_PTR value)
{
    // Styles are kept for windows outside this table as well, so this branch must come before the
    // lookup.
    if (index == GWL_STYLE)
        return winshim::setWindowStyle(window, value);
    WindowSystem &s = windowSystem();
    std::lock_guard<std::mutex> hold(s.lock);
    const auto found = s.windows.find(window);
    // An unknown window is reported ahead of an unknown index when both are wrong.
    if (found == s.windows.end() || index != GWLP_USERDATA) {
        SetLastError(found == s.windows.end() ? ERROR_INVALID_WINDOW_HANDLE : ERROR_INVALID_INDEX);
        return 0;
    }
    const LONG_PTR previous = found->second.userData;
    found->second.userData = value;
    // The previous value may itself be 0; the cleared last error lets the caller tell that from a
    // failure.
    SetLastError(ERROR_SUCCESS);
    return previous;
}

LONG_PTR WINAPI GetWindowLongPtrW(HWND window, int index)
{
    if (index == GWL_STYLE)
        return winshim::windowStyle(window);
    WindowSystem &s = windowSystem();
    std::lock_guard<std::mutex> hold(s.lock);
    const auto found = s.windows.find(window);
    if (found == s.windows.end() || index != GWLP_USERDATA) {
        SetLastError(found == s.windows.end() ? ERROR_INVALID_WINDOW_HANDLE : ERROR_INVALID_INDEX);
        return 0;
    }
    SetLastError(ERROR_SUCCESS);
    return found->second.userData;
}

LRESULT WINAPI DefWindowProcW(HWND window, UINT message, WPARAM, LPARAM)
{
    // DestroyWindow calls the window's own procedure with WM_DESTROY, so a procedure that passes
    // WM_CLOSE on to here is entered again before this returns.
    if (message == WM_CLOSE)
        DestroyWindow(window);
    return message == WM_NCCREATE ? TRUE : 0;
}

BOOL WINAPI PostMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    WindowSystem &s = windowSystem();
    {
        std::lock_guard<std::mutex> hold(s.lock);
        DWORD thread = GetCurrentThreadId();
        if (window) {
            const auto found = s.windows.find(window);
            if (found == s.windows.end()) {
                SetLastError(ERROR_INVALID_WINDOW_HANDLE);
                return FALSE;
            }
            // The message goes to the queue of the window's owner, whichever thread posts it.
            thread = found->second.thread;
        }
        ThreadQueue &queue = s.queues[thread];
        queue.messages.push_back(MSG{window, message, wParam, lParam, tickNow(), {0, 0}, 0});
        queue.fresh = true;
    }
    // The message must be stored before the wake-up, or a waiter would test its queue, find
    // nothing and sleep on. The lock is released first because that test takes it.
    winshim::wakeObjectWaiters();
    return TRUE;
}

BOOL WINAPI PeekMessageW(LPMSG message, HWND window, UINT filterMin, UINT filterMax, UINT removeMessage)
{
    if (!message) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    WindowSystem &s = windowSystem();
    std::lock_guard<std::mutex> hold(s.lock);
    // The lock is held for the whole search, and only the PM_REMOVE bit of the flags counts.
    return takeMessage(s.queues[GetCurrentThreadId()], *message, window, filterMin, filterMax,
                       (removeMessage & PM_REMOVE) != 0);
}

BOOL WINAPI GetMessageW(LPMSG message, HWND window, UINT filterMin, UINT filterMax)
{
    if (!message) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return -1;
    }
    const DWORD thread = GetCurrentThreadId();
    while (!PeekMessageW(message, window, filterMin, filterMax, PM_REMOVE)) {
        // Waits for fresh messages only. One that the filter skipped stays queued, and waiting for
        // a non-empty queue would return at once and spin. A post that arrives between the peek
        // and the wait sets fresh again, so it is not missed.
        const auto waiting = [thread] { return queueHolds(thread, true); };
        if (winshim::waitForObjects(0, nullptr, INFINITE, waiting) == WAIT_FAILED)
            return -1;
    }
    return message->message == WM_QUIT ? FALSE : TRUE;
}

BOOL WINAPI TranslateMessage(const MSG *)
{
    return FALSE;
}

LRESULT WINAPI DispatchMessageW(const MSG *message)
{
    // Messages posted to the thread, and WM_QUIT, have no window and so no procedure to run.
    if (!message || !message->hwnd)
        return 0;
    // The window may have been destroyed since the message was taken; the answer is then 0 with
    // the last error set by procOf.
    WNDPROC proc = procOf(message->hwnd);
    return proc ? proc(message->hwnd, message->message, message->wParam, message->lParam) : 0;
}

void WINAPI PostQuitMessage(int exitCode)
{
    WindowSystem &s = windowSystem();
    {
        std::lock_guard<std::mutex> hold(s.lock);
        ThreadQueue &queue = s.queues[GetCurrentThreadId()];
        // Calling this again before the quit is taken only replaces the exit code; one WM_QUIT
        // comes out.
        queue.quit = true;
        queue.quitCode = exitCode;
        queue.fresh = true;
    }
    winshim::wakeObjectWaiters();
}

DWORD WINAPI MsgWaitForMultipleObjectsEx(DWORD count, const HANDLE *handles, DWORD milliseconds, DWORD wakeMask,
                                         DWORD flags)
{
    // Any bit outside the known mask or flag refuses the call; a wake mask of 0 is accepted.
    if (wakeMask & ~QS_ALLINPUT || flags & ~MWMO_INPUTAVAILABLE) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    const DWORD thread = GetCurrentThreadId();
    const bool freshOnly = (flags & MWMO_INPUTAVAILABLE) == 0;
    std::function<bool()> input;
    // With a mask of 0 the predicate stays empty, and the wait is for the handles and the timeout
    // alone.
    if (wakeMask)
        input = [thread, freshOnly] { return queueHolds(thread, freshOnly); };
    return winshim::waitForObjects(count, handles, milliseconds, input);
}
