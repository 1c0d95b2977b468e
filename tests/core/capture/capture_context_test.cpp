#include "server/base/WakeEvent.h"
#include "server/core/capture/CaptureContext.h"
#include "server/trace/FlightRecorder.h"

#include "core/support/FakeCapture.h"
#include "winshim/base/ShimControl.h"
#include "tests/support/Wait.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

using namespace Vymora;
using namespace std::chrono_literals;

namespace {

// The ceiling of a wait that only a lost wake-up reaches.
constexpr int64_t MinuteUs = 60000000;

// Collects until the subscriber has reached the given publication, dropping the frames.
void collectUpTo(CaptureContext &hub, uint64_t &sequence, uint64_t target)
{
    while (sequence < target) {
        ASSERT_TRUE(hub.waitForFrame(sequence, MinuteUs)) << "stuck at " << sequence;
        hub.collectSince(sequence);
    }
}

// Waits until the source has taken the damage count more times after the first first cycles, then
// answers the mean gap between those cycles: the pace itself, with one late cycle averaged away.
std::chrono::microseconds meanGapOfNextCycles(FakeCapture &source, size_t first, size_t count)
{
    if (!waitUntil([&] { return source.cycleTimes().size() > first + count; }))
        return std::chrono::microseconds::max();
    const auto times = source.cycleTimes();
    const auto span = times[first + count] - times[first];
    return std::chrono::duration_cast<std::chrono::microseconds>(span) / int64_t(count);
}

} // namespace

TEST(CaptureContextTest, WithoutFramesNothingIsCollectedAndWaitsTimeOut)
{
    CaptureContext hub;
    uint64_t sequence = 7;
    FrameDelta delta = hub.collectSince(sequence);
    EXPECT_FALSE(delta.frame);
    EXPECT_EQ(sequence, 7u);
    EXPECT_FALSE(hub.waitForFrame(sequence, 0));
    EXPECT_FALSE(hub.waitForFrame(sequence, 20000));
    EXPECT_FALSE(hub.lockSource());
    EXPECT_TRUE(hub.lockSource().holdsLock());
}

TEST(CaptureContextTest, NewSubscriberToAStillScreenGetsTheLatestFrameAsFullRefresh)
{
    CaptureContext hub;
    auto owned = std::make_unique<FakeCapture>();
    FakeCapture *source = owned.get();
    CaptureSubscriber first;
    hub.subscribe(first, 2000);
    hub.setSource(std::move(owned));

    // The first grab is published although the source reports no damage: there was no frame yet.
    ASSERT_TRUE(hub.waitForFrame(first.lastSequence, MinuteUs));
    FrameDelta delta = hub.collectSince(first.lastSequence);
    ASSERT_TRUE(delta.frame);
    EXPECT_TRUE(delta.fullRefresh);
    EXPECT_EQ(delta.sequence, 1u);
    EXPECT_GT(delta.timeNs, 0);
    delta.frame.reset();

    // The picture no longer changes: the cycles go on, but nothing is grabbed (no whole-frame copy) and
    // nothing more is published.
    const int grabs = source->grabs.load();
    const int cycles = source->damageTakes.load();
    ASSERT_TRUE(waitUntil([&] { return source->damageTakes.load() > cycles + 3; }));
    EXPECT_EQ(source->grabs.load(), grabs);
    EXPECT_FALSE(hub.waitForFrame(first.lastSequence, 0));

    CaptureSubscriber late;
    hub.subscribe(late, 16667);
    EXPECT_TRUE(hub.waitForFrame(late.lastSequence, 0));
    delta = hub.collectSince(late.lastSequence);
    ASSERT_TRUE(delta.frame);
    EXPECT_TRUE(delta.fullRefresh);
    EXPECT_EQ(delta.sequence, 1u);
    EXPECT_EQ(late.lastSequence, 1u);
    EXPECT_EQ(delta.frame->image.width, 64);
    delta.frame.reset();
    delta = hub.collectSince(late.lastSequence);
    EXPECT_FALSE(delta.frame);

    // A change made while the session sleeps ends the sleep with its frame.
    WakeEvent wake;
    first.wake = &wake;
    ASSERT_FALSE(hub.wantFrame(first));
    std::thread painter([&] { source->pendingChanges.fetch_add(1); });
    EXPECT_TRUE(wake.wait(int(MinuteUs / 1000)));
    painter.join();
    delta = hub.collectSince(first.lastSequence);
    ASSERT_TRUE(delta.frame);
    EXPECT_EQ(delta.sequence, 2u);
    delta.frame.reset();
    hub.unsubscribe(late);
    hub.unsubscribe(first);
    EXPECT_FALSE(source->overlap.load());
}

// Idle cycles make no whole-frame copy, but a frame of a new size is grabbed and published even when
// the source reports no damage for it.
TEST(CaptureContextTest, AnUnchangedFrameIsNotGrabbedButOneOfANewSizeIs)
{
    CaptureContext hub;
    auto owned = std::make_unique<FakeCapture>();
    FakeCapture *source = owned.get();
    CaptureSubscriber session;
    hub.subscribe(session, 2000);
    hub.setSource(std::move(owned));
    collectUpTo(hub, session.lastSequence, 1);
    const int cycles = source->damageTakes.load();
    ASSERT_TRUE(waitUntil([&] { return source->damageTakes.load() > cycles + 3; }));
    EXPECT_EQ(source->grabs.load(), 1);

    source->resize(32, 24);
    ASSERT_TRUE(hub.waitForFrame(session.lastSequence, MinuteUs));
    FrameDelta delta = hub.collectSince(session.lastSequence);
    ASSERT_TRUE(delta.frame);
    EXPECT_EQ(delta.sequence, 2u);
    EXPECT_EQ(delta.frame->image.width, 32);
    EXPECT_EQ(delta.frame->image.height, 24);
    delta.frame.reset();
    hub.unsubscribe(session);
}

TEST(CaptureContextTest, UnionsWhatASubscriberMissedUntilTheHistoryNoLongerReachesBack)
{
    CaptureContext hub;
    auto owned = std::make_unique<FakeCapture>();
    owned->pendingChanges = 300;
    CaptureSubscriber driver;
    hub.subscribe(driver, 1);
    hub.setSource(std::move(owned));
    collectUpTo(hub, driver.lastSequence, 300);
    ASSERT_EQ(driver.lastSequence, 300u);

    const struct {
        uint64_t since;
        bool fullRefresh;
        int firstMissed;
    } cases[] = {
        {10, true, 0},   // publication 11 has left the 256-entry history
        {43, true, 0},   // the oldest kept entry is 45
        {44, false, 45}, // exactly reaches back
        {250, false, 251},
        {299, false, 300},
    };
    for (const auto &c : cases) {
        uint64_t sequence = c.since;
        FrameDelta delta = hub.collectSince(sequence);
        ASSERT_TRUE(delta.frame);
        EXPECT_EQ(sequence, 300u);
        EXPECT_EQ(delta.sequence, 300u);
        EXPECT_EQ(FakeCapture::generationOf(delta.frame->image), 300);
        EXPECT_EQ(delta.fullRefresh, c.fullRefresh) << c.since;
        EXPECT_EQ(delta.moves.count, 0);
        if (!c.fullRefresh) {
            std::vector<Rect> expected;
            for (int g = c.firstMissed; g <= 300; ++g)
                expected.push_back(FakeCapture::rectOf(g));
            EXPECT_EQ(delta.damage.rects, expected) << c.since;
        }
        delta.frame.reset();
    }
    hub.unsubscribe(driver);
}

// The pace is read from a number of cycles, however long a loaded machine takes to run them: never
// faster than the fastest subscriber asks (within half its interval), and with the fast subscriber far
// below the slow one's interval, a margin of fifty times that no load makes forty cycles in a row miss.
TEST(CaptureContextTest, PacesAtTheFastestSubscriberAndHoldsTheTimerResolutionMeanwhile)
{
    constexpr auto slowInterval = 250000us;
    constexpr auto fastInterval = 5000us;
    const winshim::TimerPeriodCalls base = winshim::timerPeriodCalls();
    CaptureContext hub;
    auto owned = std::make_unique<FakeCapture>();
    FakeCapture *source = owned.get();
    hub.setSource(std::move(owned));
    std::this_thread::sleep_for(250ms);
    EXPECT_EQ(source->damageTakes.load(), 0) << "a hub without subscribers runs no cycle";
    EXPECT_EQ(winshim::timerPeriodCalls().begin, base.begin);

    CaptureSubscriber slow, fast;
    hub.subscribe(slow, slowInterval.count());
    const auto slowGap = meanGapOfNextCycles(*source, 0, 2);
    EXPECT_GE(slowGap, slowInterval / 2);
    EXPECT_EQ(source->lastInterval.load(), slowInterval.count());
    EXPECT_EQ(winshim::timerPeriodCalls().begin, base.begin + 1);

    hub.subscribe(fast, 50000);
    hub.setInterval(fast, fastInterval.count());
    ASSERT_TRUE(waitUntil([&] { return source->lastInterval.load() == fastInterval.count(); }));
    const auto fastGap = meanGapOfNextCycles(*source, source->cycleTimes().size(), 40);
    EXPECT_GE(fastGap, fastInterval / 2);
    EXPECT_LT(fastGap, slowInterval);

    hub.unsubscribe(fast);
    hub.unsubscribe(slow);
    EXPECT_TRUE(waitUntil([&] { return winshim::timerPeriodCalls().end == base.end + 1; }));
    // The hold ends only as the hub goes idle: no cycle may come after it.
    const int idleCycles = source->damageTakes.load();
    std::this_thread::sleep_for(250ms);
    EXPECT_EQ(source->damageTakes.load(), idleCycles);
    EXPECT_EQ(winshim::timerPeriodCalls().begin, base.begin + 1);

    hub.subscribe(slow, 16667);
    EXPECT_TRUE(waitUntil([&] { return winshim::timerPeriodCalls().begin == base.begin + 2; }));
    hub.setSource(nullptr);
    EXPECT_TRUE(waitUntil([&] { return winshim::timerPeriodCalls().end == base.end + 2; }));
    hub.unsubscribe(slow);
}

TEST(CaptureContextTest, AWaitingSourceIsGrabbedWhenItsChangeComesAndThenHeldToItsSlot)
{
    CaptureContext hub;
    auto owned = std::make_unique<FakeCapture>();
    FakeCapture *source = owned.get();
    source->waits = true;
    CaptureSubscriber session;
    // A minute's interval: the source's wait ends before its timeout only through the change itself.
    hub.subscribe(session, MinuteUs);
    hub.setSource(std::move(owned));
    ASSERT_TRUE(waitUntil([&] { return source->waitsEntered.load() > 0; }));
    EXPECT_EQ(source->lastWaitMs.load(), 60000u);
    EXPECT_EQ(source->damageTakes.load(), 0);

    source->change();
    ASSERT_TRUE(hub.waitForFrame(session.lastSequence, MinuteUs / 2));
    FrameDelta delta = hub.collectSince(session.lastSequence);
    ASSERT_TRUE(delta.frame);
    EXPECT_EQ(FakeCapture::generationOf(delta.frame->image), 1);
    delta.frame.reset();

    // The next change waits for the next slot, a minute away, however soon the source has it.
    source->change();
    EXPECT_FALSE(hub.waitForFrame(session.lastSequence, 100000));
    EXPECT_EQ(source->grabs.load(), 1);
    EXPECT_EQ(source->waitsEntered.load(), 1);
    hub.unsubscribe(session);
    EXPECT_FALSE(source->overlap.load());
}

TEST(CaptureContextTest, AnUnchangingWaitingSourceIsWaitedOnAtLeast200MsAtATimeAndNeverGrabbed)
{
    CaptureContext hub;
    auto owned = std::make_unique<FakeCapture>();
    FakeCapture *source = owned.get();
    source->waits = true;
    CaptureSubscriber session;
    hub.subscribe(session, 2500);
    hub.setSource(std::move(owned));
    ASSERT_TRUE(waitUntil([&] { return source->waitsEntered.load() >= 2; }));
    EXPECT_EQ(source->lastWaitMs.load(), 200u);
    EXPECT_EQ(source->damageTakes.load(), 0);
    EXPECT_EQ(source->grabs.load(), 0);
    hub.unsubscribe(session);
}

TEST(CaptureContextTest, AnExhaustedPoolDropsCyclesButKeepsTheNewestPicture)
{
    FlightRecorder &recorder = FlightRecorder::instance();
    recorder.addReader();
    TraceCursor cursor{recorder.writeIndex(), 0};

    CaptureContext hub;
    auto owned = std::make_unique<FakeCapture>();
    FakeCapture *source = owned.get();
    source->alwaysChanged = true;
    CaptureSubscriber session;
    hub.subscribe(session, 1000);
    hub.setSource(std::move(owned));

    // The pool may grow by one frame for its one subscriber, never beyond.
    std::vector<FrameRef> held;
    while (held.size() < size_t(CaptureContext::PoolFrames) + 1) {
        ASSERT_TRUE(hub.waitForFrame(session.lastSequence, MinuteUs));
        held.push_back(hub.collectSince(session.lastSequence).frame);
    }
    // Every frame is held: the picture changes, but no cycle can take a frame to grab it into.
    source->alwaysChanged = false;
    const int grabs = source->grabs.load();
    const int newest = source->generation.load() + 1;
    source->pendingChanges = 1;
    EXPECT_FALSE(hub.waitForFrame(session.lastSequence, 100000));
    EXPECT_EQ(source->grabs.load(), grabs);

    held.clear();
    ASSERT_TRUE(hub.waitForFrame(session.lastSequence, MinuteUs));
    FrameDelta delta = hub.collectSince(session.lastSequence);
    ASSERT_TRUE(delta.frame);
    EXPECT_FALSE(delta.fullRefresh);
    EXPECT_EQ(FakeCapture::generationOf(delta.frame->image), newest);
    EXPECT_EQ(delta.damage.rects, std::vector<Rect>{FakeCapture::rectOf(newest)});
    delta.frame.reset();
    hub.unsubscribe(session);
    recorder.removeReader();

    TraceEntry entries[FlightRecorder::ReadBatch];
    size_t dropped = 0;
    for (size_t n; (n = recorder.read(cursor, entries, FlightRecorder::ReadBatch)) > 0;)
        dropped += size_t(std::count_if(entries, entries + n, [](const TraceEntry &e) {
            return e.span == FlightSpan::Dropped && e.value == 0;
        }));
    EXPECT_GT(dropped, 0u);
}

// A frame's first picture touches all its memory; that belongs between publications, not in the grab
// of a change a client waits for.
TEST(CaptureContextTest, GrabsAfterTheFirstFindTheirFramesReadyAlsoWhileASessionHoldsAnOlderOne)
{
    CaptureContext hub;
    auto owned = std::make_unique<FakeCapture>();
    FakeCapture *source = owned.get();
    CaptureSubscriber session;
    hub.subscribe(session, 1000);
    hub.setSource(std::move(owned));
    ASSERT_TRUE(hub.waitForFrame(session.lastSequence, MinuteUs));
    FrameRef older = hub.collectSince(session.lastSequence).frame;
    ASSERT_TRUE(older);
    EXPECT_EQ(source->coldGrabs.load(), 1);

    // The session keeps its frame: the second change needs a third frame beside it and the newest.
    uint64_t seen = session.lastSequence;
    for (int change = 0; change < 2; ++change) {
        source->pendingChanges.fetch_add(1);
        ASSERT_TRUE(hub.waitForFrame(seen, MinuteUs));
        hub.collectSince(seen);
    }
    EXPECT_EQ(source->grabs.load(), 3);
    EXPECT_EQ(source->coldGrabs.load(), 1);
    // Storage made ready ahead reaches the source as a new frame, never as a picture of its own.
    EXPECT_EQ(source->strangeSizedGrabs.load(), 0);
    older.reset();
    hub.unsubscribe(session);
}

TEST(CaptureContextTest, SessionsThatKeepTheirFramesDoNotStopTheOthers)
{
    CaptureContext hub;
    auto owned = std::make_unique<FakeCapture>();
    owned->alwaysChanged = true;
    CaptureSubscriber quiet[6], streaming;
    for (CaptureSubscriber &s : quiet)
        hub.subscribe(s, 1000);
    hub.subscribe(streaming, 1000);
    hub.setSource(std::move(owned));

    // Each quiet session takes one frame and keeps it, every one a different publication.
    std::vector<FrameRef> held;
    for (CaptureSubscriber &s : quiet) {
        ASSERT_TRUE(hub.waitForFrame(s.lastSequence, MinuteUs));
        held.push_back(hub.collectSince(s.lastSequence).frame);
        uint64_t next = s.lastSequence;
        ASSERT_TRUE(hub.waitForFrame(next, MinuteUs));
    }
    std::vector<PooledFrame *> frames;
    for (const FrameRef &frame : held)
        frames.push_back(frame.get());
    std::sort(frames.begin(), frames.end());
    EXPECT_EQ(std::unique(frames.begin(), frames.end()), frames.end());

    ASSERT_TRUE(hub.waitForFrame(streaming.lastSequence, MinuteUs));
    hub.collectSince(streaming.lastSequence);
    collectUpTo(hub, streaming.lastSequence, streaming.lastSequence + 30);
    EXPECT_LE(hub.poolFrameCount(), size_t(CaptureContext::PoolFrames) + 7);

    held.clear();
    for (CaptureSubscriber &s : quiet)
        hub.unsubscribe(s);
    collectUpTo(hub, streaming.lastSequence, streaming.lastSequence + 10);
    EXPECT_LE(hub.poolFrameCount(), size_t(CaptureContext::PoolFrames) + 1) << "the pool shrinks back";
    hub.unsubscribe(streaming);
}

TEST(CaptureContextTest, SwapsSourcesSafelyWhileTheThreadRuns)
{
    CaptureContext hub;
    std::atomic<bool> firstGone{false};
    auto first = std::make_unique<FakeCapture>(64, 48, &firstGone);
    first->pendingChanges = 3;
    CaptureSubscriber current, behind;
    hub.subscribe(current, 1000);
    hub.subscribe(behind, 1000);
    hub.setSource(std::move(first));
    collectUpTo(hub, current.lastSequence, 3);
    behind.lastSequence = 2;

    // Another thread keeps using the source the way the server's polls do.
    std::atomic<bool> done{false};
    std::thread poller([&] {
        while (!done.load()) {
            CaptureContext::LockedSource locked = hub.lockSource();
            int32_t w, h;
            if (locked)
                locked->frameSize(w, h);
        }
    });
    auto second = std::make_unique<FakeCapture>(32, 16);
    second->pendingChanges = 1;
    FakeCapture *secondSource = second.get();
    hub.setSource(std::move(second));
    EXPECT_TRUE(firstGone.load());

    ASSERT_TRUE(hub.waitForFrame(current.lastSequence, MinuteUs));
    FrameDelta delta = hub.collectSince(current.lastSequence);
    EXPECT_EQ(delta.sequence, 4u) << "the sequence goes on across sources";
    EXPECT_FALSE(delta.fullRefresh);
    EXPECT_EQ(delta.damage.rects, std::vector<Rect>{FakeCapture::rectOf(1)});
    EXPECT_EQ(delta.frame->image.width, 32);
    delta.frame.reset();
    delta = hub.collectSince(behind.lastSequence);
    EXPECT_TRUE(delta.fullRefresh);
    EXPECT_EQ(delta.sequence, 4u);
    delta.frame.reset();
    EXPECT_FALSE(secondSource->overlap.load());

    hub.setSource(nullptr);
    EXPECT_FALSE(hub.hasSource());
    EXPECT_TRUE(hub.waitForFrame(current.lastSequence, 5000000)) << "a stopped hub wakes its waiters at once";
    EXPECT_FALSE(hub.collectSince(current.lastSequence).frame);

    auto third = std::make_unique<FakeCapture>();
    third->pendingChanges = 1;
    hub.setSource(std::move(third));
    EXPECT_TRUE(hub.hasSource());
    ASSERT_TRUE(waitUntil([&] {
        hub.waitForFrame(current.lastSequence, 100000);
        FrameDelta d = hub.collectSince(current.lastSequence);
        d.frame.reset();
        return d.sequence == 5;
    }));
    done.store(true);
    poller.join();
    hub.unsubscribe(current);
    hub.unsubscribe(behind);
}

// A publication sets the wake events of the sessions that asked for a frame, once each, and of no
// other; a session that asks while a newer frame is there already is told so and need not sleep. The
// sleeps have a minute's ceiling, which only a lost wake-up would reach.
TEST(CaptureContextTest, AFrameWakesTheSessionsThatAskedForOneAndNoOther)
{
    CaptureContext hub;
    auto *source = new FakeCapture(64, 48);
    hub.setSource(std::unique_ptr<SysCapture>(source));
    WakeEvent askedWake, busyWake;
    CaptureSubscriber asked, busy;
    asked.wake = &askedWake;
    busy.wake = &busyWake;
    hub.subscribe(asked, 2000);
    hub.subscribe(busy, 2000);
    ASSERT_TRUE(hub.waitForFrame(asked.lastSequence, MinuteUs));
    EXPECT_TRUE(hub.wantFrame(asked)) << "the first frame is there already";
    EXPECT_FALSE(askedWake.wait(0)) << "a frame already there sets nothing";
    hub.collectSince(asked.lastSequence).frame.reset();
    hub.collectSince(busy.lastSequence).frame.reset();

    ASSERT_FALSE(hub.wantFrame(asked));
    source->pendingChanges.fetch_add(1);
    EXPECT_TRUE(askedWake.wait(int(MinuteUs / 1000)));
    EXPECT_FALSE(busyWake.wait(0)) << "a session that did not ask";
    source->pendingChanges.fetch_add(1);
    ASSERT_TRUE(hub.waitForFrame(busy.lastSequence + 1, MinuteUs));
    EXPECT_FALSE(askedWake.wait(0)) << "one wish, one wake";

    ASSERT_TRUE(hub.wantFrame(asked)) << "two frames came since it last collected";
    hub.collectSince(asked.lastSequence).frame.reset();
    ASSERT_FALSE(hub.wantFrame(asked));
    hub.dropFrameWish(asked);
    source->pendingChanges.fetch_add(1);
    ASSERT_TRUE(hub.waitForFrame(asked.lastSequence, MinuteUs));
    EXPECT_FALSE(askedWake.wait(0)) << "a wish dropped";
    hub.unsubscribe(asked);
    hub.unsubscribe(busy);
}

// Sessions come and go while the screen changes at every capture, each leaving just after it asked
// for a frame, its event destroyed as soon as it has unsubscribed, as a session's is; other sessions
// keep asking, so that each publication has many events to set. A publication that took a leaving
// session's event must have set it before the session is gone (the address sanitizer reports the
// set of a destroyed event).
TEST(CaptureContextTest, NoFrameSetsTheEventOfASessionThatHasLeft)
{
    constexpr int Staying = 16;
    constexpr int Leaving = 4;
    constexpr int Visits = 300;
    CaptureContext hub;
    auto owned = std::make_unique<FakeCapture>();
    owned->alwaysChanged = true;
    hub.setSource(std::move(owned));
    WakeEvent stayingWakes[Staying];
    CaptureSubscriber staying[Staying];
    for (int i = 0; i < Staying; ++i) {
        staying[i].wake = &stayingWakes[i];
        hub.subscribe(staying[i], 1);
    }
    std::atomic<bool> done{false};
    std::thread asking([&] {
        while (!done.load()) {
            for (CaptureSubscriber &s : staying) {
                hub.collectSince(s.lastSequence).frame.reset();
                hub.wantFrame(s);
            }
        }
    });
    std::vector<std::thread> leaving;
    for (int i = 0; i < Leaving; ++i) {
        leaving.emplace_back([&] {
            for (int visit = 0; visit < Visits; ++visit) {
                auto wake = std::make_unique<WakeEvent>();
                CaptureSubscriber s;
                s.wake = wake.get();
                hub.subscribe(s, 1);
                hub.waitForFrame(s.lastSequence, MinuteUs);
                hub.collectSince(s.lastSequence).frame.reset();
                if (!hub.wantFrame(s)) {
                    // Leaves just after the next publication, while it sets the events it took.
                    while (!hub.waitForFrame(s.lastSequence, 0)) {
                    }
                }
                hub.unsubscribe(s);
                wake.reset();
            }
        });
    }
    for (std::thread &t : leaving)
        t.join();
    done.store(true);
    asking.join();
    for (CaptureSubscriber &s : staying)
        hub.unsubscribe(s);
}
