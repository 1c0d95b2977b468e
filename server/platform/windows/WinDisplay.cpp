// The display manager's thread, its window and mailbox, and the decisions taken before any display
// work: which intent is in effect (a stand-in for a missing screen) and what the PC's own panel
// measures. The display work itself is in WinDisplayReconcile.cpp.
#include "server/platform/windows/WinDisplay.h"

#include "server/base/Log.h"
#include "server/platform/windows/DisplayLogLine.h"
#include "server/platform/windows/DisplayScaleStore.h"

#include <chrono>
#include <cstring>

namespace Vymora {

namespace {

// The message carries no data: apply leaves the intent in the mailbox under mutex_ and posts this
// as a wake-up. A second one that finds the mailbox already emptied does nothing, because
// runRequests returns when pending_ is false.
constexpr UINT requestMessage = WM_APP + 1;
const WCHAR windowClassName[] = VY_W("VymoraDisplayWatcher");

// The two counts travel packed in one value, the displays on the desktop in the low half and those
// plugged in in the high half. For example 0x0000000100000002 means 2 on the desktop, 1 of them
// plugged in.
uint32_t activeCount(uint64_t counts)
{
    return uint32_t(counts & 0xFFFFFFFFu);
}

uint32_t pluggedInCount(uint64_t counts)
{
    return uint32_t(counts >> 32);
}

// Everything the tray sees of a state, that is all but the request id and settled.
bool sameReport(const DisplayState &a, const DisplayState &b)
{
    return a.enabled == b.enabled && a.width == b.width && a.height == b.height && a.hidpi == b.hidpi
        && a.mirror == b.mirror && a.scale == b.scale && a.standin == b.standin
        && a.virtualTargetId == b.virtualTargetId && a.primaryTargetId == b.primaryTargetId;
}

} // namespace

WinDisplay::WinDisplay() : WinDisplay(Intervals())
{
}

WinDisplay::WinDisplay(Intervals intervals) : intervals_(intervals)
{
}

// The thread must be joined before the members it uses go away, and destroying a std::thread that
// is still joinable ends the process.
WinDisplay::~WinDisplay()
{
    stop();
    driver_.close();
}

// Runs the watcher up to the point where its window and the driver are open, and reports whether
// that worked. The stored scale and panel mode are handled before the thread exists, so nothing
// else touches panelMode_ meanwhile. Calling it again once started changes nothing.
bool WinDisplay::start()
{
    if (started_)
        return true;
    DisplayScaleStore::restore();
    PanelModeStore::load(panelMode_);
    {
        std::lock_guard<std::mutex> hold(mutex_);
        ready_ = false;
        quitting_ = false;
    }
    watcher_ = std::thread(&WinDisplay::watch, this);
    std::unique_lock<std::mutex> hold(mutex_);
    // The watch function sets ready_ and quitting_ together, as opposites, so exactly one of them
    // ends this wait. The predicate also covers a watcher that finished opening before the wait
    // began.
    condition_.wait(hold, [this] { return ready_ || quitting_; });
    const bool failed = quitting_;
    hold.unlock();
    if (failed) {
        // A watcher that could not open cleans up after itself and ends, so this join is short. It
        // leaves watcher_ free to be assigned by a later start.
        watcher_.join();
        return false;
    }
    started_ = true;
    return true;
}

// Closing goes through the window, so the teardown happens on the watcher: WM_CLOSE takes the
// display down and destroys the window, WM_DESTROY posts the quit message, and the loop in watch
// ends. Without a running thread there is nothing to undo.
void WinDisplay::stop()
{
    if (!watcher_.joinable()) {
        started_ = false;
        return;
    }
    {
        std::lock_guard<std::mutex> hold(mutex_);
        quitting_ = true;
        // The watcher clears window_ under this same mutex before it destroys the window, so the
        // message cannot go to a handle that is already gone.
        if (window_)
            PostMessageW(window_, WM_CLOSE, 0, 0);
    }
    watcher_.join();
    started_ = false;
    publishState(DisplayState());
}

// Hands the intent to the watcher and waits for the answer. A request that comes before the
// watcher has picked up the last one overwrites it, so the newest intent wins. The wait releases
// the mutex, which the watcher needs to read the mailbox and to publish.
bool WinDisplay::apply(const DisplayIntent &intent)
{
    if (!started_ && !start())
        return false;
    std::unique_lock<std::mutex> hold(mutex_);
    pendingIntent_ = intent;
    // This count is how runRequests learns that it was overtaken. If request 1 is still being
    // worked on when request 2 raises the count to 2, the watcher finds 2 instead of the 1 it
    // noted and goes round again.
    ++requestCounter_;
    // The watcher is still on a request whose caller gave up waiting. It takes this one next; its
    // outcome is not known yet, so it is not reported as done.
    if (working_)
        return false;
    pending_ = true;
    done_ = false;
    PostMessageW(window_, requestMessage, 0, 0);
    if (condition_.wait_for(hold, std::chrono::milliseconds(intervals_.applyTimeoutMs), [this] { return done_ || quitting_; })) {
        // The caller takes this outcome with its answer; only what changes after it is news.
        lastTakenState_ = state_;
        return result_;
    }
    hold.unlock();
    logErr("virtual display did not respond within %lldms", (long long)intervals_.applyTimeoutMs);
    return false;
}

DisplayIntent WinDisplay::intent() const
{
    std::lock_guard<std::mutex> hold(mutex_);
    return inEffectIntent_;
}

DisplayState WinDisplay::state() const
{
    std::lock_guard<std::mutex> hold(mutex_);
    return state_;
}

bool WinDisplay::isStarted() const
{
    return started_;
}

bool WinDisplay::takeStateChange()
{
    std::lock_guard<std::mutex> hold(mutex_);
    if (sameReport(state_, lastTakenState_))
        return false;
    lastTakenState_ = state_;
    return true;
}

// While mirroring, or with no published name, the caller gets a default CaptureTarget. Otherwise
// it gets the virtual display by name. State and name are read under one lock, so they belong to
// the same publication.
CaptureTarget WinDisplay::captureTarget() const
{
    std::lock_guard<std::mutex> hold(mutex_);
    CaptureTarget target;
    if (state_.mirror || captureName_.empty())
        return target;
    target.primary = false;
    target.deviceName = captureName_;
    return target;
}

// The capture name is copied from virtualDisplay_ at this moment, so virtualDisplay_ has to be
// updated or cleared before the state is published.
void WinDisplay::publishState(const DisplayState &state)
{
    std::lock_guard<std::mutex> hold(mutex_);
    state_ = state;
    captureName_ = virtualDisplay_.deviceName;
}

void WinDisplay::publishIntent(const DisplayIntent &intent)
{
    std::lock_guard<std::mutex> hold(mutex_);
    inEffectIntent_ = intent;
}

// ---- The watcher thread ----

void WinDisplay::watch()
{
    const bool ready = openWatcher();
    {
        std::lock_guard<std::mutex> hold(mutex_);
        ready_ = ready;
        quitting_ = !ready;
    }
    condition_.notify_all();
    MSG message;
    while (ready && GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    // Also runs when openWatcher failed halfway, and undoes whatever part of it succeeded.
    closeWatcher();
    {
        std::lock_guard<std::mutex> hold(mutex_);
        quitting_ = true;
        // Releases an apply that is still waiting when the thread ends, with false as its answer.
        done_ = true;
        result_ = false;
    }
    condition_.notify_all();
}

bool WinDisplay::openWatcher()
{
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = &WinDisplay::windowProc;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = windowClassName;
    // The class is not unregistered when the watcher closes, so a second start in the same process
    // finds it already there. That counts as success.
    if (!RegisterClassExW(&windowClass) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
        return false;
    // A top-level window rather than a message-only one: only those hear the display-change and
    // power broadcasts.
    HWND window = CreateWindowExW(0, windowClassName, VY_W(""), 0, 0, 0, 0, 0, nullptr, nullptr,
                                  windowClass.hInstance, nullptr);
    if (!window)
        return false;
    {
        std::lock_guard<std::mutex> hold(mutex_);
        window_ = window;
    }
    // Messages sent while CreateWindowExW runs arrive before this pointer is set; windowProc
    // passes those to DefWindowProcW.
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    powerNotification_ = RegisterPowerSettingNotification(window, &GUID_LIDSWITCH_STATE_CHANGE,
                                                          DEVICE_NOTIFY_WINDOW_HANDLE);
    if (!powerNotification_)
        DisplayLogLine("lid", 0) << "cannot watch the lid switch; a closed lid will only be noticed if it takes "
                                    "the panel off the desktop";
    return driver_.open();
}

void WinDisplay::closeWatcher()
{
    // The normal way out (WM_CLOSE) has destroyed the window already; the registration is undone
    // whether or not it still exists, or every start and stop would leave one behind.
    if (powerNotification_) {
        UnregisterPowerSettingNotification(powerNotification_);
        powerNotification_ = nullptr;
    }
    HWND window = nullptr;
    {
        std::lock_guard<std::mutex> hold(mutex_);
        window = window_;
        window_ = nullptr;
    }
    if (window)
        DestroyWindow(window);
    driver_.close();
}

LRESULT CALLBACK WinDisplay::windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    auto *self = reinterpret_cast<WinDisplay *>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (!self)
        return DefWindowProcW(window, message, wParam, lParam);
    switch (message) {
    case requestMessage:
        self->runRequests();
        return 0;
    case WM_DISPLAYCHANGE:
        self->onDesktopChanged();
        return 0;
    case WM_POWERBROADCAST:
        return self->onPowerBroadcast(wParam, lParam);
    case WM_CLOSE:
        // The display is taken down while the window and its thread still exist, so the PC has its
        // arrangement back before the loop ends.
        self->tearDown();
        {
            std::lock_guard<std::mutex> hold(self->mutex_);
            self->window_ = nullptr;
        }
        DestroyWindow(window);
        return 0;
    case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
    default:
        return DefWindowProcW(window, message, wParam, lParam);
    }
}

// One wake-up can bring both resume events. The second does no harm, since updateStandIn returns
// when nothing has changed.
LRESULT WinDisplay::onPowerBroadcast(WPARAM event, LPARAM data)
{
    if (event == PBT_APMRESUMEAUTOMATIC || event == PBT_APMRESUMESUSPEND)
        updateStandIn("this PC woke up");
    else if (event == PBT_POWERSETTINGCHANGE && data)
        onLidSetting(*reinterpret_cast<const POWERBROADCAST_SETTING *>(data));
    return TRUE;
}

void WinDisplay::onLidSetting(const POWERBROADCAST_SETTING &setting)
{
    if (!(setting.PowerSetting == GUID_LIDSWITCH_STATE_CHANGE) || setting.DataLength < 4)
        return;
    // Data is a plain byte array, so the value is copied out instead of being read through a cast
    // pointer. Zero means the lid is closed.
    uint32_t value = 0;
    std::memcpy(&value, setting.Data, sizeof value);
    const bool shut = value == 0;
    // lidShut_ starts as false, so a first report of an open lid ends here, while a first report
    // of a shut lid is acted on.
    if (shut == lidShut_)
        return;
    lidShut_ = shut;
    const uint64_t counts = countDisplays(virtualAdapter());
    DisplayLogLine("lid", 0) << "the lid is " << (shut ? "shut" : "open") << "; this PC has "
                             << activeCount(counts) << " display(s) on the desktop, " << pluggedInCount(counts)
                             << " of them plugged in";
    updateStandIn(shut ? "the lid was shut" : "the lid was opened");
}

// Empties the mailbox. The mutex is held just to take a request and to store its answer, not
// during the display work, so state and intent can be read meanwhile. An overtaken request does
// not set done_; the loop applies the newer intent first.
void WinDisplay::runRequests()
{
    for (;;) {
        DisplayIntent request;
        uint64_t noted = 0;
        {
            std::lock_guard<std::mutex> hold(mutex_);
            if (!pending_)
                return;
            pending_ = false;
            working_ = true;
            request = pendingIntent_;
            noted = requestCounter_;
        }
        const bool answer = applyOnWatcher(request);
        {
            std::lock_guard<std::mutex> hold(mutex_);
            working_ = false;
            result_ = answer;
            if (requestCounter_ == noted) {
                done_ = true;
                condition_.notify_all();
                return;
            }
            pending_ = true;
        }
    }
}

bool WinDisplay::applyOnWatcher(const DisplayIntent &request)
{
    askedIntent_ = request;
    // Measured before anything is changed, while the desktop is still the PC's own.
    panelReport();
    const DisplayIntent effective = effectiveIntent();
    const bool standin = effective.enabled && !request.enabled;
    if (standin && !standin_)
        DisplayLogLine("standin", 0) << "this PC has no screen of its own to look at, so a display of ours is "
                                        "standing in for it at "
                                     << effective.width << "x" << effective.height << " at " << effective.scalePercent
                                     << "% (" << standInMode().source << ")";
    // Must be set before reconcile, which reads it to decide whether to save the PC's arrangement
    // and scale and which reports it in the state.
    standin_ = standin;
    publishIntent(effective);
    return effective.enabled ? reconcile(effective) : tearDown();
}

DisplayIntent WinDisplay::effectiveIntent()
{
    if (askedIntent_.enabled)
        return askedIntent_;
    const uint64_t counts = countDisplays(virtualAdapter());
    const bool noScreen = activeCount(counts) == 0 || (pluggedInCount(counts) == 0 && lidShut_);
    if (!noScreen)
        return askedIntent_;
    const StandInMode mode = standInMode();
    // Without a usable size there is nothing to stand in at, so the disabled request stays in
    // effect.
    if (mode.width <= 0 || mode.height <= 0)
        return askedIntent_;
    DisplayIntent standin;
    standin.enabled = true;
    standin.width = mode.width;
    standin.height = mode.height;
    // The mode is already in desktop pixels; with hidpi set, reconcile would double it.
    standin.hidpi = false;
    standin.mirror = false;
    standin.scalePercent = mode.scalePercent > 0 ? mode.scalePercent : 100;
    return standin;
}

// Skipped while a display of ours is up, since the primary display might then be ours or carry its
// size. The same no-screen test as in effectiveIntent applies, and the mode is stored just when
// size or scale differs from the last one.
void WinDisplay::panelReport()
{
    if (state_.enabled || virtualDisplay_.isSet())
        return;
    const uint64_t counts = countDisplays(virtualAdapter());
    if (activeCount(counts) == 0 || (pluggedInCount(counts) == 0 && lidShut_))
        return;
    DisplayPathId primary;
    int32_t width = 0, height = 0;
    if (!primaryDisplay(primary) || !desktopSize(primary, width, height) || width <= 0 || height <= 0)
        return;
    const int scale = getScale(primary);
    if (width == panelMode_.width && height == panelMode_.height && scale == panelMode_.scalePercent)
        return;
    panelMode_.width = width;
    panelMode_.height = height;
    panelMode_.scalePercent = scale;
    panelMode_.name = monitorDevicePath(primary);
    PanelModeStore::save(panelMode_);
    DisplayLogLine("panel", 0) << "this PC's own desktop is " << width << "x" << height << " at " << scale
                               << "%; that is what a display of ours would stand in at if the lid took it away";
}

// Gives 0 when the driver does not answer or has nothing attached.
uint64_t WinDisplay::virtualAdapter()
{
    DriverReply reply;
    return driver_.status(reply) && reply.result() != 0 ? reply.adapter() : 0;
}

StandInMode WinDisplay::standInMode()
{
    return StandInMode::choose(panelMode_);
}

} // namespace Vymora
