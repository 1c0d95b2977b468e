#pragma once
#include "server/platform/SysDisplay.h"
#include "server/platform/windows/DisplayTopology.h"
#include "server/platform/windows/PanelModeStore.h"
#include "server/platform/windows/StandInMode.h"
#include "server/platform/windows/VirtualDisplayDriver.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace Vymora {

// The virtual monitor on Windows. Every piece of display work runs on one watcher thread of its own,
// which owns a hidden top-level window: requests, desktop changes, the lid and wake-ups all arrive
// there as window messages, so the work is serialised. The server's main thread hands a request over
// through a small mailbox and waits a bounded time (15000 ms) for the answer.
//
// Threading: the slots are called from one thread at a time (the server's main thread). The watcher
// publishes the state, the intent in effect and the last taken state under the mutex, as copies,
// and never holds the mutex while it works on the display; everything else belongs to the watcher.
class WinDisplay : public SysDisplay {
public:
    // How long apply waits for the watcher's answer, and how close together foreign changes must come
    // to count as one run of corrections. A test sets its own to see them pass.
    struct Intervals {
        int64_t applyTimeoutMs = 15000;
        int64_t correctionWindowMs = 5000;
    };

    WinDisplay();
    explicit WinDisplay(Intervals intervals);
    ~WinDisplay() override;
    WinDisplay(const WinDisplay &) = delete;
    WinDisplay &operator=(const WinDisplay &) = delete;

    bool start() override;
    void stop() override;
    // False at once while the watcher still works on an earlier request that timed out: this one is
    // kept and applied next, and its result arrives through takeStateChange.
    bool apply(const DisplayIntent &intent) override;
    DisplayIntent intent() const override;
    DisplayState state() const override;
    bool isStarted() const override;
    // True when the state differs from the one last taken here or answered by apply, leaving the
    // request id and settled out of the comparison: the caller stamps those.
    bool takeStateChange() override;
    CaptureTarget captureTarget() const override;

private:
    struct RepairGoal {
        int arrangement = ArrangementMirrored;
        int32_t width = 0;
        int32_t height = 0;
        int scalePercent = 0;
    };
    struct RepairOutcome {
        bool arrangementOk = false;
        bool modeOk = false;
        bool scaleOk = false;
        bool sizeRead = false;
        int32_t width = 0;
        int32_t height = 0;
        int scalePercent = 0;
    };

    // ---- The watcher thread ----
    void watch();
    bool openWatcher();
    void closeWatcher();
    static LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT onPowerBroadcast(WPARAM event, LPARAM data);
    void onLidSetting(const POWERBROADCAST_SETTING &setting);
    void runRequests();
    bool applyOnWatcher(const DisplayIntent &request);
    DisplayIntent effectiveIntent();
    void panelReport();
    uint64_t virtualAdapter();
    void publishState(const DisplayState &state);
    void publishIntent(const DisplayIntent &intent);

    // ---- Reconciliation (WinDisplayReconcile.cpp) ----
    bool reconcile(const DisplayIntent &intent);
    bool reconcileSteps(const DisplayIntent &intent);
    void recordPcScale();
    bool tellDriver(const DisplayIntent &intent, DriverReply &reply);
    bool waitForMonitor(const DriverReply &reply);
    void waitForPreferredMode(int32_t width, int32_t height);
    bool arrange(const DisplayIntent &intent, int32_t width, int32_t height);
    void reportMisses(const RepairGoal &goal, const RepairOutcome &outcome);
    RepairOutcome repairTopology(const DisplayPathId &display, const RepairGoal &goal);
    bool tearDown();
    void putPcScaleBack();
    void onDesktopChanged();
    std::string desktopProblem();
    void updateStandIn(const char *reason);
    StandInMode standInMode();

    const Intervals intervals_;
    VirtualDisplayDriver driver_;
    TopologySnapshot savedTopology_;
    bool topologySaved_ = false;
    DisplayPathId pcDisplay_;
    int32_t pcScaleToRestore_ = 0;
    DisplayPathId virtualDisplay_;
    // The mode entry the driver was last told to prefer; told again whenever a request differs.
    ModeEntry preferredMode_;
    bool driverTold_ = false;
    int32_t correctionCount_ = 0;
    int64_t lastCorrectionMs_ = 0;
    bool reconciling_ = false;
    HWND window_ = nullptr;
    std::thread watcher_;

    // The mailbox, guarded by mutex_ with the published copies below.
    mutable std::mutex mutex_;
    std::condition_variable condition_;
    DisplayIntent pendingIntent_;
    uint64_t requestCounter_ = 0;
    bool pending_ = false;
    bool done_ = false;
    bool result_ = false;
    bool working_ = false;
    bool ready_ = false;
    bool quitting_ = false;

    DisplayIntent askedIntent_;
    bool standin_ = false;
    bool lidShut_ = false;
    HPOWERNOTIFY powerNotification_ = nullptr;
    PanelMode panelMode_;
    // Written by the watcher under mutex_, read by it without the lock (it is the only writer).
    DisplayIntent inEffectIntent_;
    DisplayState state_;
    bool started_ = false;
    // Only under mutex_: the last state takeStateChange reported, and the virtual display's GDI name
    // as published with the state.
    DisplayState lastTakenState_;
    WString captureName_;
};

} // namespace Vymora
