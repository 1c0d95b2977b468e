// The display manager's changes to the display configuration, all on its watcher thread: bringing the
// virtual monitor up and repairing it, taking it down and giving the PC its arrangement and scale
// back, putting it back after a foreign change, and the stand-in for a PC without a screen.
#include "server/platform/windows/WinDisplay.h"

#include "server/base/Log.h"
#include "server/base/SteadyClock.h"
#include "server/platform/windows/DesktopDescription.h"
#include "server/platform/windows/DisplayLogLine.h"
#include "server/platform/windows/DisplayScaleStore.h"

#include <algorithm>
#include <chrono>
#include <iterator>
#include <thread>

namespace Vymora {

namespace {

// Up to 100 looks 50 ms apart, so 5 seconds at most. A reconcile can spend that twice, in
// waitForMonitor and in arrange, plus 0.5 seconds on the preferred mode and 2 seconds on repairs:
// about 12.5 seconds of pauses, under apply's default wait of 15. Raising any of these means
// checking that sum again.
constexpr int appearPolls = 100;
constexpr auto appearPause = std::chrono::milliseconds(50);
constexpr int preferredReads = 5;
constexpr auto preferredPause = std::chrono::milliseconds(100);
// Each pass makes at most one change, so 3 rebuilds, 4 mode attempts and 3 scale attempts use up
// 10 passes. The eleventh measures what the last change achieved.
constexpr int repairPasses = 11;
constexpr int maxRebuilds = 3;
constexpr int maxModeAttempts = 4;
constexpr int maxScaleAttempts = 3;
constexpr auto repairPause = std::chrono::milliseconds(200);
// With repairPause between tries this spends at most 1.6 seconds.
constexpr int scaleRestoreTries = 8;
constexpr int maxCorrections = 3;
constexpr int minimumScale = 100;
constexpr int maximumScale = 500;

// The tablet's modes, landscape and portrait, at full, half and the 4:3 size.
const ModeEntry builtInModes[] = {{1584, 1184, false}, {1184, 1584, false}, {792, 592, false},
                                  {592, 792, false},   {1600, 1200, false}, {1200, 1600, false}};

// Marks the watcher's own changes to the display configuration, so that the desktop changes they
// cause are not taken for foreign ones. Restores the earlier mark: the operations nest.
class OwnChange {
public:
    explicit OwnChange(bool &flag) : flag_(flag), saved_(flag) { flag_ = true; }
    // Being a destructor, this also runs on the early returns of the guarded operations. A mark
    // left set would make the watcher ignore every later desktop change.
    ~OwnChange() { flag_ = saved_; }
    OwnChange(const OwnChange &) = delete;
    OwnChange &operator=(const OwnChange &) = delete;

private:
    bool &flag_;
    bool saved_;
};

void pause(std::chrono::milliseconds spell)
{
    std::this_thread::sleep_for(spell);
}

// The size in real pixels. A hidpi request for 800x600 needs a desktop of 1600x1200, while without
// hidpi the two are the same.
int32_t backingWidth(const DisplayIntent &intent)
{
    return intent.hidpi ? intent.width * 2 : intent.width;
}

int32_t backingHeight(const DisplayIntent &intent)
{
    return intent.hidpi ? intent.height * 2 : intent.height;
}

int wantedArrangement(const DisplayIntent &intent)
{
    return intent.mirror ? ArrangementMirrored : ArrangementSeparate;
}

const char *arrangementName(int arrangement)
{
    switch (arrangement) {
    case ArrangementMirrored: return "mirrored";
    case ArrangementSeparate: return "a separate display";
    default: return "not on the desktop";
    }
}

// The hidpi flag is part of the identity: 1600x1200 with hidpi does not match the built-in
// 1600x1200 and becomes an entry of its own.
bool sameEntry(const ModeEntry &a, const ModeEntry &b)
{
    return a.width == b.width && a.height == b.height && a.hidpi == b.hidpi;
}

// Leaves enabled out; updateStandIn compares that itself and asks for the shape just when the
// effective intent is enabled.
bool sameShape(const DisplayIntent &a, const DisplayIntent &b)
{
    return a.width == b.width && a.height == b.height && a.hidpi == b.hidpi && a.mirror == b.mirror
        && a.scalePercent == b.scalePercent;
}

uint32_t activeCount(uint64_t counts)
{
    return uint32_t(counts & 0xFFFFFFFFu);
}

std::string sizeText(int32_t width, int32_t height)
{
    return std::to_string(width) + "x" + std::to_string(height);
}

} // namespace

// Wraps all the steps in one mark, so that whichever step returns early, desktop changes handled
// during the work are ignored and the mark is lifted afterwards.
bool WinDisplay::reconcile(const DisplayIntent &intent)
{
    OwnChange own(reconciling_);
    return reconcileSteps(intent);
}

// Brings the display from nothing, or from whatever it is now, to the intent. It fails when the
// monitor cannot be attached, found or arranged. A size, scale or arrangement missed after that is
// logged and still counts as success, and the published state then holds what was measured.
bool WinDisplay::reconcileSteps(const DisplayIntent &intent)
{
    const int32_t width = backingWidth(intent), height = backingHeight(intent);
    logSection("reconcile");
    DisplayLogLine("display", 0) << "asked for " << intent.width << "x" << intent.height
                                 << (intent.hidpi ? " hidpi" : " lodpi") << " at " << intent.scalePercent << "%"
                                 << (intent.mirror ? ", mirroring this PC" : ", as a separate display")
                                 << " (backing " << width << "x" << height << ")";
    // A size the driver cannot offer would go out as a huge unsigned mode.
    if (intent.width <= 0 || intent.height <= 0) {
        logErr("cannot create the virtual display");
        return false;
    }
    describeDesktop("display", "before");
    if (!topologySaved_ && !standin_)
        topologySaved_ = saveTopology(savedTopology_);
    // Zero stands for no scale recorded yet, so a later request does not overwrite the PC's own
    // scale with one that mirroring has changed.
    if (pcScaleToRestore_ == 0 && !standin_)
        recordPcScale();
    DriverReply reply;
    // The order matters: tellDriver fills the reply, and waitForMonitor searches the configuration
    // for the adapter and target named in it.
    if (!tellDriver(intent, reply) || !waitForMonitor(reply))
        return false;
    waitForPreferredMode(width, height);
    if (!arrange(intent, width, height))
        return false;
    RepairGoal goal;
    goal.arrangement = wantedArrangement(intent);
    goal.width = width;
    goal.height = height;
    // A request for 75% becomes 100 and one for 600% becomes 500. The clamped value is also what
    // repairTopology compares against and what a miss is reported against.
    goal.scalePercent = std::min(std::max(intent.scalePercent, minimumScale), maximumScale);
    const RepairOutcome outcome = repairTopology(virtualDisplay_, goal);
    reportMisses(goal, outcome);

    DisplayState state;
    state.enabled = true;
    // The desktop is measured in real pixels, while the state uses the units of the request: a
    // measured 3168x2368 with hidpi is reported as 1584x1184. When no size could be read, the
    // requested one is reported.
    const int32_t divisor = intent.hidpi ? 2 : 1;
    state.width = outcome.sizeRead ? outcome.width / divisor : intent.width;
    state.height = outcome.sizeRead ? outcome.height / divisor : intent.height;
    state.scale = outcome.scalePercent;
    state.hidpi = intent.hidpi;
    state.standin = standin_;
    // When the wanted arrangement was not reached, the state tells what is there now.
    // captureTarget relies on this to choose between the default target and the virtual display.
    state.mirror = outcome.arrangementOk ? intent.mirror : arrangementOf(virtualDisplay_) == ArrangementMirrored;
    state.virtualTargetId = reply.targetId();
    DisplayPathId primary;
    state.primaryTargetId = primaryDisplay(primary) ? primary.targetId : 0;
    publishState(state);
    return true;
}

// Taken before the virtual monitor shows up: mirroring changes the primary display's scale.
void WinDisplay::recordPcScale()
{
    DisplayPathId primary;
    if (!primaryDisplay(primary))
        return;
    // A reading of 0 is taken as no answer. Nothing is recorded then, and the next reconcile tries
    // again.
    const int scale = getScale(primary);
    if (scale == 0)
        return;
    pcDisplay_ = primary;
    pcScaleToRestore_ = scale;
    // The stored copy outlives the process. If tearDown does not get to run, the next start still
    // finds the scale to put back.
    DisplayScaleStore::save(monitorDevicePath(primary), scale);
}

// Makes sure the driver has the monitor attached and prefers the wanted mode, and leaves its
// adapter and target in the reply. When the driver is attached and was last told the same entry,
// nothing is sent, so repeating a request does not disturb the monitor.
bool WinDisplay::tellDriver(const DisplayIntent &intent, DriverReply &reply)
{
    std::vector<ModeEntry> modes(std::begin(builtInModes), std::end(builtInModes));
    const ModeEntry wanted{uint32_t(intent.width), uint32_t(intent.height), intent.hidpi};
    const auto found = std::find_if(modes.begin(), modes.end(), [&](const ModeEntry &m) { return sameEntry(m, wanted); });
    // Taken before push_back, which may invalidate the iterator. 1600x1200 without hidpi gives
    // index 4 and the list stays at 6 entries; 1920x1080 gives index 6, which is the place of the
    // entry appended next.
    const int index = int(found - modes.begin());
    if (found == modes.end())
        modes.push_back(wanted);
    const bool attached = driver_.status(reply) && reply.result() != 0;
    // Every size outside the built-in list lands at the same index, so the entry itself is what
    // tells whether the driver already prefers it.
    if (attached && driverTold_ && sameEntry(preferredMode_, wanted)) {
        DisplayLogLine("driver", 0) << "already attached, preferring mode " << index << "; nothing to tell it";
        return true;
    }
    DisplayLogLine("driver", 0) << (attached ? "telling the driver to prefer mode " : "attaching the monitor, preferring mode ")
                                << index << " of " << modes.size();
    if (!driver_.setModes(modes, index)) {
        DisplayLogLine("driver", 0) << "FAILED to create the virtual display";
        logErr("cannot create the virtual display");
        // What the driver prefers is unknown after a failure, so the next request tells it again
        // even if the entry is the same.
        driverTold_ = false;
        return false;
    }
    preferredMode_ = wanted;
    driverTold_ = true;
    // The earlier reply dates from before the modes were set. It is read again because the caller
    // needs the adapter and target as they are now.
    if (!driver_.status(reply) || reply.result() == 0) {
        DisplayLogLine("driver", 0) << "the driver reports nothing attached";
        return false;
    }
    return true;
}

// Attaching returns before Windows lists the monitor, so its path is polled for. On success
// virtualDisplay_ holds the path that the later steps work on. On failure the monitor is detached
// again instead of being left half set up.
bool WinDisplay::waitForMonitor(const DriverReply &reply)
{
    for (int poll = 0; poll < appearPolls; ++poll) {
        if (findPath(reply.adapter(), reply.targetId(), virtualDisplay_))
            return true;
        pause(appearPause);
    }
    logErr("the virtual display never appeared in the display configuration");
    driver_.detach();
    return false;
}

// Gives the monitor up to half a second to offer the wanted mode. The outcome is just logged,
// since repairTopology measures the real size later and sets it if needed.
void WinDisplay::waitForPreferredMode(int32_t width, int32_t height)
{
    const int64_t began = steadyNowMs();
    int32_t preferredWidth = 0, preferredHeight = 0;
    bool reached = false;
    for (int read = 0; read < preferredReads && !reached; ++read) {
        reached = preferredMode(virtualDisplay_, preferredWidth, preferredHeight) && preferredWidth == width
            && preferredHeight == height;
        if (!reached)
            pause(preferredPause);
    }
    const int64_t took = steadyNowMs() - began;
    if (reached) {
        DisplayLogLine("topology", 0) << "the monitor prefers " << sizeText(width, height) << " after " << took << "ms";
        return;
    }
    DisplayLogLine("topology", 0) << "the monitor still prefers " << sizeText(preferredWidth, preferredHeight)
                                  << " rather than " << sizeText(width, height) << " after " << took
                                  << "ms; carrying on, since the size is put right by measurement rather than by this";
}

// Changes the arrangement just when there is a reason to. For a mirror the size counts too: a
// clone group at 1920x1080 is rebuilt when 1584x1184 is wanted. A separate display of the wrong
// size is left for repairTopology, which can set its mode without a rebuild.
bool WinDisplay::arrange(const DisplayIntent &intent, int32_t width, int32_t height)
{
    const int wanted = wantedArrangement(intent);
    const DisplayArrangement current = arrangementOf(virtualDisplay_);
    std::string reason;
    int32_t groupWidth = 0, groupHeight = 0;
    if (current != wanted)
        reason = "the arrangement is wrong";
    else if (intent.mirror && !desktopSize(virtualDisplay_, groupWidth, groupHeight))
        reason = "the clone group's size cannot be read";
    else if (intent.mirror && (groupWidth != width || groupHeight != height))
        reason = "the clone group is the wrong size";
    DisplayLogLine("topology", 0) << "the virtual display is currently " << arrangementName(current)
                                  << "; it should be " << arrangementName(wanted)
                                  << (reason.empty() ? " - leaving it alone" : " - rebuilding because " + reason);
    if (reason.empty())
        return true;
    const char *verb = intent.mirror ? "mirror" : "extend";
    // A display that cannot be arranged is of no use to the request, so it is detached before
    // failing.
    if (!(intent.mirror ? mirrorOnto(virtualDisplay_) : extendOnto(virtualDisplay_))) {
        DisplayLogLine("topology", 0) << "FAILED to " << verb << " onto the virtual display";
        describeDesktop("topology", "after the failed arrangement");
        logErr("cannot %s onto the virtual display", verb);
        driver_.detach();
        return false;
    }
    describeDesktop("topology", "after arranging");
    // The path found before arranging may be out of date. Waiting for one with a desktop name
    // matters because the capture name is published from virtualDisplay_.
    for (int poll = 0; poll < appearPolls; ++poll) {
        DisplayPathId found;
        if (findPath(virtualDisplay_.adapter, virtualDisplay_.targetId, found) && !desktopDeviceName(found).empty()) {
            virtualDisplay_ = found;
            return true;
        }
        pause(appearPause);
    }
    logErr("the virtual display was arranged but has not appeared on the desktop");
    // Running out of polls is not a failure: the earlier path is kept, and repairTopology still
    // measures and corrects what it can.
    return true;
}

// Corrects arrangement, then size, then scale, one change per pass, and measures again from the
// top because a change to one can upset the others. Say the display is separate at 100% and should
// be mirrored at 150%: pass 1 rebuilds, pass 2 finds the size right and sets the scale, pass 3
// reads 150% and stops.
WinDisplay::RepairOutcome WinDisplay::repairTopology(const DisplayPathId &display, const RepairGoal &goal)
{
    RepairOutcome outcome;
    int rebuilds = 0, modeAttempts = 0, scaleAttempts = 0;
    for (int pass = 0; pass < repairPasses; ++pass) {
        const DisplayArrangement current = arrangementOf(display);
        outcome.arrangementOk = current == goal.arrangement;
        // Once the attempts are used up, the pass goes on to size and scale instead of stopping,
        // so one thing that cannot be had does not cost the others. The mode step below works the
        // same way.
        if (!outcome.arrangementOk && rebuilds < maxRebuilds) {
            ++rebuilds;
            DisplayLogLine("topology", 0) << "the virtual display is " << arrangementName(current) << "; it should be "
                                          << arrangementName(goal.arrangement) << " - rebuilding (attempt " << rebuilds
                                          << " of " << maxRebuilds << ")";
            if (goal.arrangement == ArrangementMirrored)
                mirrorOnto(display);
            else
                extendOnto(display);
            pause(repairPause);
            continue;
        }
        int32_t width = 0, height = 0;
        outcome.sizeRead = desktopSize(display, width, height);
        // A failed read leaves the last size that was read in the outcome; sizeRead tells the
        // caller whether the latest reading succeeded.
        if (outcome.sizeRead) {
            outcome.width = width;
            outcome.height = height;
        }
        outcome.modeOk = outcome.sizeRead && width == goal.width && height == goal.height;
        if (!outcome.modeOk && modeAttempts < maxModeAttempts) {
            ++modeAttempts;
            DisplayLogLine("topology", 0) << "setting the mode to " << sizeText(goal.width, goal.height) << ", attempt "
                                          << modeAttempts << " of " << maxModeAttempts << " (it is "
                                          << sizeText(width, height) << " now)";
            // The last argument is true on the fourth and final attempt alone.
            setDesktopMode(display, goal.width, goal.height, modeAttempts == maxModeAttempts);
            pause(repairPause);
            continue;
        }
        const int scale = getScale(display);
        outcome.scalePercent = scale;
        outcome.scaleOk = scale == goal.scalePercent;
        // Getting here means arrangement and size are either right or out of attempts, so with the
        // scale settled too nothing is left to try.
        if (outcome.scaleOk || scaleAttempts == maxScaleAttempts)
            break;
        ++scaleAttempts;
        DisplayLogLine("topology", 0) << "scaling " << scale << "% -> " << goal.scalePercent << "% (attempt "
                                      << scaleAttempts << " of " << maxScaleAttempts << ")";
        setScale(display, goal.scalePercent);
        pause(repairPause);
    }
    // When the scale cannot be read, the goal stands in for it, so that the published state does
    // not carry a scale of 0. scaleOk keeps its value, and the miss is still reported.
    if (outcome.scalePercent == 0)
        outcome.scalePercent = goal.scalePercent;
    return outcome;
}

// Just tells what was missed; the caller carries on either way. The three checks are independent,
// so one outcome can produce up to three reports.
void WinDisplay::reportMisses(const RepairGoal &goal, const RepairOutcome &outcome)
{
    const std::string asked = sizeText(goal.width, goal.height);
    if (!outcome.modeOk) {
        const std::string reached = sizeText(outcome.width, outcome.height);
        DisplayLogLine("topology", 0) << "GAVE UP on the mode: the desktop is " << reached << " rather than " << asked;
        describeDesktop("topology", "after giving up on the mode");
        logErr("the virtual display is at %s rather than the %s that was asked for", reached.c_str(), asked.c_str());
    }
    if (!outcome.scaleOk) {
        DisplayLogLine("topology", 0) << "the scale did not reach " << goal.scalePercent << "%; it is "
                                      << outcome.scalePercent << "%";
        logErr("the display is scaled %d%% rather than the %d%% that was asked for", outcome.scalePercent,
               goal.scalePercent);
    }
    if (!outcome.arrangementOk) {
        const bool mirror = goal.arrangement == ArrangementMirrored;
        DisplayLogLine("topology", 0) << "GAVE UP on the arrangement: the virtual display is "
                                      << arrangementName(arrangementOf(virtualDisplay_)) << " rather than "
                                      << arrangementName(goal.arrangement);
        describeDesktop("topology", "after giving up on the arrangement");
        logErr("the virtual display is not %s as asked", mirror ? "mirrored" : "extended");
    }
}

bool WinDisplay::tearDown()
{
    OwnChange own(reconciling_);
    standin_ = false;
    // Both are tested because a failed reconcile can leave the published state empty while
    // virtualDisplay_ is still set, and that display has to go as well.
    if (state_.enabled || virtualDisplay_.isSet()) {
        if (virtualDisplay_.isSet())
            removeFromTopology(virtualDisplay_);
        driver_.detach();
        // Cleared before publishState below, which copies the device name from it; otherwise
        // captureTarget could go on naming a display that is gone.
        virtualDisplay_ = DisplayPathId();
        driverTold_ = false;
        // The arrangement goes back before the scale, since mirroring alters the primary display's
        // scale and a scale set first could be lost again. Clearing the mark lets the next
        // reconcile save a fresh arrangement.
        if (topologySaved_) {
            restoreTopology(savedTopology_);
            topologySaved_ = false;
        }
        putPcScaleBack();
        // Forgotten after putPcScaleBack, which still needs both, so that the next reconcile
        // records the PC's scale anew.
        pcDisplay_ = DisplayPathId();
        pcScaleToRestore_ = 0;
    }
    publishState(DisplayState());
    return true;
}

// After 8 misses the record stays, and the next start puts the scale back.
void WinDisplay::putPcScaleBack()
{
    if (pcScaleToRestore_ == 0) {
        DisplayScaleStore::remove();
        return;
    }
    for (int attempt = 0; attempt < scaleRestoreTries; ++attempt) {
        // Read before each attempt, so a scale that is already right is not set again, and the
        // stored record is dropped just when the scale has been confirmed.
        if (getScale(pcDisplay_) == pcScaleToRestore_) {
            DisplayScaleStore::remove();
            return;
        }
        setScale(pcDisplay_, pcScaleToRestore_);
        pause(repairPause);
    }
}

void WinDisplay::onDesktopChanged()
{
    // The mark is read and written on the watcher thread alone, so it can be set here just when
    // this call is nested inside the watcher's own display work.
    if (reconciling_)
        return;
    DisplayLogLine("display", 0) << "the desktop changed, and it was not us";
    describeDesktop("display", "as found");
    panelReport();
    updateStandIn("the desktop changed");
    // Tested after updateStandIn, which may have just brought a display up or taken one away.
    if (!state_.enabled || !virtualDisplay_.isSet())
        return;
    const std::string problem = desktopProblem();
    if (problem.empty()) {
        DisplayLogLine("display", 0) << "the virtual display is still as asked; nothing to put right";
        return;
    }
    // Problems within the correction window of each other count as one run; only a quiet spell starts a new one.
    const int64_t now = steadyNowMs();
    if (now - lastCorrectionMs_ > intervals_.correctionWindowMs)
        correctionCount_ = 0;
    // Moved forward even when standing down, so the window runs from the latest problem. With the
    // default 5000 ms, problems at 0, 2, 4 and 6 seconds are one run: the first three are put
    // right and the fourth is left alone. After more than 5 seconds without a problem, counting
    // starts again.
    lastCorrectionMs_ = now;
    ++correctionCount_;
    if (correctionCount_ > maxCorrections) {
        DisplayLogLine("display", 0) << "STANDING DOWN: " << problem << ", but it has been put back "
                                     << correctionCount_ - 1
                                     << " times already and keeps changing. Something else is rearranging the "
                                        "desktop; leaving it alone.";
        return;
    }
    DisplayLogLine("display", 0) << "putting it back: " << problem << " (correction " << correctionCount_ << " of "
                                 << maxCorrections << ")";
    logErr("the virtual display was removed from the desktop; restoring it");
    if (!reconcile(inEffectIntent_))
        publishState(DisplayState());
}

// Compares presence, arrangement and size with the intent in effect and returns the first mismatch
// as text for the log, or an empty string when all is as asked. The scale is not compared.
std::string WinDisplay::desktopProblem()
{
    const DisplayIntent &intent = inEffectIntent_;
    // A mirror needs another display to copy. When none is counted, being separate is what can be
    // expected, and reporting it as a problem would start corrections that cannot succeed.
    const int wanted = intent.mirror && activeCount(countDisplays(virtualDisplay_.adapter)) > 0 ? ArrangementMirrored
                                                                                                : ArrangementSeparate;
    // One reading of the arrangement answers both questions: asked apart, a display leaving between
    // them would read as present, then as "not on the desktop rather than" the arrangement asked for.
    const DisplayArrangement current = arrangementOf(virtualDisplay_);
    if (current == ArrangementNotOnDesktop)
        return "it is no longer on the desktop";
    if (current != wanted)
        return std::string("it is ") + arrangementName(current) + " rather than " + arrangementName(wanted);
    int32_t width = 0, height = 0;
    // A display that left the desktop just after the arrangement was read has no size either: that is
    // the problem to name.
    if (!desktopSize(virtualDisplay_, width, height))
        return arrangementOf(virtualDisplay_) == ArrangementNotOnDesktop ? "it is no longer on the desktop"
                                                                         : "its size cannot be read";
    // The comparison is in real pixels: for a hidpi intent of 800x600 the desktop has to measure
    // 1600x1200.
    if (width != backingWidth(intent) || height != backingHeight(intent))
        return "it is " + sizeText(width, height) + " rather than " + sizeText(backingWidth(intent), backingHeight(intent));
    return std::string();
}

// Works out the effective intent again after a lid, wake-up or desktop event and acts on a
// difference. While a client's request for a display is in force, the effective intent equals the
// one already published, so nothing happens here.
void WinDisplay::updateStandIn(const char *reason)
{
    if (reconciling_)
        return;
    const DisplayIntent effective = effectiveIntent();
    const bool need = effective.enabled && !askedIntent_.enabled;
    const bool changed = effective.enabled != inEffectIntent_.enabled
        || (effective.enabled && !sameShape(effective, inEffectIntent_)) || need != standin_;
    if (!changed)
        return;
    if (need) {
        const StandInMode mode = standInMode();
        logSection("standin");
        DisplayLogLine("standin", 0) << reason
                                     << ", and this PC has no screen left while a client is watching; putting a "
                                        "display of ours in its place at "
                                     << effective.width << "x" << effective.height << " at " << effective.scalePercent
                                     << "% (" << mode.source << ")";
    } else if (standin_) {
        logSection("standin");
        DisplayLogLine("standin", 0) << reason
                                     << ", and this PC has a screen of its own again; taking the stand-in away and "
                                        "leaving the desktop to it";
    }
    // Set before reconcile, which reads it, and after the messages above, which compare it with
    // the earlier situation.
    standin_ = need;
    publishIntent(effective);
    if (!effective.enabled) {
        tearDown();
        return;
    }
    if (!reconcile(effective))
        publishState(DisplayState());
}

} // namespace Vymora
