#pragma once
#include "server/base/CaptureTarget.h"
#include "server/base/DisplayIntent.h"
#include "server/base/DisplayState.h"
#include "server/platform/SysDisplay.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>
#include <memory>

namespace Vymora {

// The Server's handling of display requests: decides whether an intent is applied now, only stored,
// or kept for after the apply in flight; keeps the DisplayState the host reports; traces each
// decision as a "DISPLAY_TRACE:" line; points the capture at the right display; applies the stored
// intent itself when a client finishes its set-up without reporting its orientation within 1000 ms.
// Main thread only.
class DisplayControl : public QObject {
    Q_OBJECT

public:
    // What the display handling needs of its Server.
    struct Host {
        std::function<int()> sessionCount;
        std::function<void()> restartCaptureForDisplaySwitch;
    };
    using Factory = std::function<std::unique_ptr<SysDisplay>()>;

    static constexpr int startupFallbackMs = 1000;

    // factory makes the display manager on first need (createDisplay in the server).
    DisplayControl(Host host, Factory factory, QObject *parent = nullptr);
    ~DisplayControl() override;

    // True unless the apply failed or no display manager could be made.
    bool applyDisplayIntent(const DisplayIntent &intent);
    // Answers a request that is not applied as failed: the state takes its id and stays settled.
    void refuseDisplayIntent(const DisplayIntent &intent, const QString &reason);
    bool ensureDisplayBackend();
    void resetDisplay();
    void switchCaptureTarget();
    void traceDisplay(const DisplayIntent &intent, const char *event, const QString &detail) const;

    // The 16 ms poll of changes the display manager made on its own.
    void pollStateChange();

    // Session bookkeeping of the Server.
    void firstSessionConnected();
    // With --display-helper (without --standalone-display), when the last client has left.
    void lastSessionLeft();
    void clientSetupComplete();
    void clientOrientation(bool portrait);

    const DisplayState &state() const { return state_; }
    const DisplayIntent &intent() const { return intent_; }
    SysDisplay *display() const { return display_.get(); }
    bool startupFallbackPending() const { return startupTimer_.isActive(); }

signals:
    void displayStateChanged();
    void clientOrientationReceived(bool portrait);

private:
    bool displayRunning() const;
    void onStartupTimer();

    Host host_;
    Factory factory_;
    std::unique_ptr<SysDisplay> display_;
    DisplayIntent intent_;
    DisplayState state_;
    bool applying_ = false;
    bool hasPending_ = false;
    DisplayIntent pendingIntent_;
    QTimer startupTimer_;
    bool orientationSeen_ = false;
    // The target this object last pointed the capture at (primary at start).
    CaptureTarget ownTarget_;
};

} // namespace Vymora
