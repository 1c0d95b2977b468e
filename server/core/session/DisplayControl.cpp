/*
 * Decides what happens to each display request and keeps the reported state and the capture target
 * in step with the display backend. A request is recorded first, then queued behind a running
 * apply, settled on the spot, or handed to a backend that is made on first need. state_ is brought
 * up to date before displayStateChanged goes out, so a slot can read the new state. A one-shot
 * timer covers clients that report no orientation, by applying the last recorded intent.
 */
#include "server/core/session/DisplayControl.h"

#include "server/base/CaptureTarget.h"
#include "server/base/Log.h"
#include "server/base/ServerConfig.h"

#include <QDateTime>

namespace Vymora {

namespace {

int flag(bool on)
{
    return on ? 1 : 0;
}

// Everything but the id falls back to DisplayState's own defaults, so no size or target of an
// earlier display survives.
DisplayState settledDefaults(uint64_t requestId)
{
    DisplayState state;
    state.requestID = requestId;
    return state;
}

} // namespace

DisplayControl::DisplayControl(Host host, Factory factory, QObject *parent)
    : QObject(parent), host_(std::move(host)), factory_(std::move(factory))
{
    startupTimer_.setSingleShot(true);
    startupTimer_.setInterval(startupFallbackMs);
    connect(&startupTimer_, &QTimer::timeout, this, &DisplayControl::onStartupTimer);
}

DisplayControl::~DisplayControl() = default;

void DisplayControl::traceDisplay(const DisplayIntent &intent, const char *event, const QString &detail) const
{
    const QString origin = intent.origin.empty() ? QStringLiteral("unknown") : QString::fromStdString(intent.origin);
    // The three strings go in through one arg call, which fills %3 to %5 in a single pass: a "%4"
    // inside origin or detail is not taken for a place marker.
    logOut(QStringLiteral("DISPLAY_TRACE:%1|%2|server|%3|origin=%4,%5")
               .arg(QDateTime::currentMSecsSinceEpoch())
               .arg(intent.id)
               .arg(QLatin1String(event), origin, detail)
               .toStdString());
}

bool DisplayControl::displayRunning() const
{
    return display_ && display_->isStarted();
}

bool DisplayControl::applyDisplayIntent(const DisplayIntent &intent)
{
    // Recorded before any decision, because the startup timer and resetDisplay later work from
    // intent_, also when this request is only queued or stored.
    intent_ = intent;
    traceDisplay(intent, "desired",
                 QStringLiteral("enabled=%1,mode=%2x%3,hidpi=%4,mirror=%5")
                     .arg(flag(intent.enabled))
                     .arg(intent.width)
                     .arg(intent.height)
                     .arg(flag(intent.hidpi))
                     .arg(flag(intent.mirror)));
    // Reached when a request comes in during display_->apply or from a slot of the signal emitted
    // before it. Only the latest is kept: if 5, 6 and 7 arrive while 4 is applied, 7 runs next and
    // 5 and 6 are dropped. True means accepted here, not applied.
    if (applying_) {
        pendingIntent_ = intent;
        hasPending_ = true;
        traceDisplay(intent, "coalesced", QStringLiteral("replaces pending intent"));
        return true;
    }
    // Settled without ensureDisplayBackend, which would start a backend just to turn it off.
    if (!intent.enabled && !displayRunning()) {
        state_ = settledDefaults(intent.id);
        switchCaptureTarget();
        traceDisplay(intent, "settled", QStringLiteral("already disabled"));
        emit displayStateChanged();
        return true;
    }
    if (intent.enabled && host_.sessionCount() == 0 && !serverConfig().standaloneDisplay) {
        logOut("[Server] display intent stored (no client connected)");
        state_.requestID = intent.id;
        state_.settled = true;
        state_.enabled = false;
        traceDisplay(intent, "stored", QStringLiteral("no client connected"));
        emit displayStateChanged();
        return true;
    }
    if (!ensureDisplayBackend()) {
        state_.requestID = intent.id;
        state_.settled = true;
        traceDisplay(intent, "failed", QStringLiteral("backend unavailable"));
        emit displayStateChanged();
        return false;
    }
    // Set before the signal, so that a slot answering it with a new intent is queued instead of
    // starting a second apply inside this one.
    applying_ = true;
    state_ = display_->state();
    state_.settled = false;
    state_.requestID = intent.id;
    emit displayStateChanged();
    const bool applied = display_->apply(intent);
    // The backend's state replaces the whole struct, so the id and the settled mark have to be set
    // again after it.
    state_ = display_->state();
    applying_ = false;
    state_.requestID = intent.id;
    state_.settled = true;
    switchCaptureTarget();
    traceDisplay(intent, applied ? "settled" : "failed",
                 QStringLiteral("enabled=%1,mode=%2x%3,mirror=%4")
                     .arg(flag(state_.enabled))
                     .arg(state_.width)
                     .arg(state_.height)
                     .arg(flag(state_.mirror)));
    emit displayStateChanged();
    if (!hasPending_)
        return applied;
    // Cleared before the nested call; left set, that call would find it at its own end and apply
    // the same intent again without end.
    hasPending_ = false;
    const bool next = applyDisplayIntent(pendingIntent_);
    return applied && next;
}

void DisplayControl::refuseDisplayIntent(const DisplayIntent &intent, const QString &reason)
{
    state_.requestID = intent.id;
    state_.settled = true;
    traceDisplay(intent, "failed", reason);
    emit displayStateChanged();
}

// A factory that returned nothing is asked again on the next call. A backend that resetDisplay
// stopped is still held and is just started again.
bool DisplayControl::ensureDisplayBackend()
{
    if (!display_ && factory_)
        display_ = factory_();
    if (!display_)
        return false;
    return display_->isStarted() || display_->start();
}

// intent_ is kept, so the startup timer can bring the same display back for a later client.
void DisplayControl::resetDisplay()
{
    if (!display_)
        return;
    display_->stop();
    state_ = settledDefaults(intent_.id);
    switchCaptureTarget();
    emit displayStateChanged();
}

void DisplayControl::switchCaptureTarget()
{
    // A default target stands for the primary display, which is what is wanted while no display of
    // ours is enabled.
    CaptureTarget wanted;
    if (display_ && display_->state().enabled)
        wanted = display_->captureTarget();
    const CaptureTarget current = currentCaptureTarget();
    if (wanted == current)
        return;
    // Back to the primary display only from a display of our own: one the tray chose stays until the
    // tray changes it or its monitor goes away.
    if (wanted.primary && current != ownTarget_)
        return;
    // Remembered so that a later return to the primary can tell our target from another's. If we
    // set A and the tray then chose B, disabling the display finds B differing from A and leaves
    // the capture there.
    ownTarget_ = wanted;
    logOut(QStringLiteral("[Server] capture switch: %1 -> %2")
               .arg(QString::fromStdString(current.describe()), QString::fromStdString(wanted.describe()))
               .toStdString());
    setCurrentCaptureTarget(wanted);
    if (host_.restartCaptureForDisplaySwitch)
        host_.restartCaptureForDisplaySwitch();
}

void DisplayControl::pollStateChange()
{
    if (!display_ || !display_->takeStateChange())
        return;
    state_ = display_->state();
    logOut(QStringLiteral("[Server] display state changed underneath us: enabled=%1 mirror=%2 virtual=%3 target=%4")
               .arg(flag(state_.enabled))
               .arg(flag(state_.mirror))
               .arg(state_.virtualTargetId)
               .arg(state_.primaryTargetId)
               .toStdString());
    switchCaptureTarget();
    emit displayStateChanged();
}

void DisplayControl::firstSessionConnected()
{
    startupTimer_.stop();
    orientationSeen_ = false;
}

void DisplayControl::lastSessionLeft()
{
    startupTimer_.stop();
    orientationSeen_ = false;
    resetDisplay();
}

// The isActive check keeps a second client from restarting the countdown: with set-ups finished at
// 0 and 900 ms, the timer still fires at about 1000 ms.
void DisplayControl::clientSetupComplete()
{
    if (host_.sessionCount() > 0 && !orientationSeen_ && !displayRunning() && !startupTimer_.isActive())
        startupTimer_.start();
}

// With no display running, the report cancels the fallback and leaves the reaction to the signal's
// receivers. With one running, only the signal goes out.
void DisplayControl::clientOrientation(bool portrait)
{
    if (!displayRunning()) {
        orientationSeen_ = true;
        startupTimer_.stop();
    }
    emit clientOrientationReceived(portrait);
}

// The conditions are checked again because a display may have started since the timer was armed,
// and applyDisplayIntent does not stop it.
void DisplayControl::onStartupTimer()
{
    if (host_.sessionCount() == 0 || orientationSeen_ || displayRunning())
        return;
    traceDisplay(intent_, "startup-ready", QStringLiteral("client sent no orientation before fallback"));
    applyDisplayIntent(intent_);
}

} // namespace Vymora
