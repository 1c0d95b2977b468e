// When a session sleeps and what wakes it: on a still screen only its own work does (a frame, the
// client's bytes, a task, a stop), and with the screen changing all the time no update waits for a
// wake that never comes. A sleep ends either because something woke it or because it ran out its
// safety net of seconds; the session counts both, and a lost wake-up shows as the second.
#include "server/base/RfbNumbers.h"
#include "server/base/ServerConfig.h"
#include "server/core/capture/CaptureContext.h"
#include "server/core/session/RfbProtocol.h"
#include "server/core/session/Session.h"
#include "tests/core/support/FakeCapture.h"
#include "tests/core/support/LiveSession.h"
#include "tests/core/support/RfbClient.h"
#include "tests/support/Wait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

using namespace Vymora;
using Vymora::Test::LiveSession;
using Vymora::Test::RfbClient;
using Vymora::Test::WireRect;

namespace {

// The dialect and the update mode a case runs in, restored afterwards.
struct ModeScope {
    ModeScope(bool own, bool pushed)
    {
        serverConfig().ownProtocol = own;
        serverConfig().invertUpdateMode = own != pushed;
    }
    ~ModeScope()
    {
        serverConfig().ownProtocol = false;
        serverConfig().invertUpdateMode = false;
    }
};

struct Mode {
    const char *name;
    bool own;
    bool pushed;
};

const Mode modes[] = {
    {"standard, requested", false, false},
    {"standard, pushed", false, true},
    {"own, pushed", true, true},
    {"own, requested", true, false},
};

// The sleeps that something woke: those that ran out their safety net left out. A loaded machine can
// stretch a quiet stretch past the net, which is the session idling, not being woken.
uint64_t sleepsWoken(const RfbProtocol *p)
{
    const RfbProtocol::IdleSleeps sleeps = p->idleSleeps();
    return sleeps.ended - sleeps.timedOut;
}

// Waits until the capture thread has looked at the still screen count more times: the idle cycles
// that must not wake any session.
bool idleCyclesPass(FakeCapture &source, size_t count)
{
    const size_t seen = source.cycleTimes().size();
    return waitUntil([&] { return source.cycleTimes().size() >= seen + count; });
}

// A screen that changes at every grab (one row of the picture, going round) until it is told to stop;
// then it changes once more, the whole picture, and stays still. Each picture carries its number in
// its first pixel.
class BusyScreen : public FakeCapture {
public:
    BusyScreen() : FakeCapture(64, 48) { alwaysChanged = true; }
    void takeDamage(DamageRegion &out) override
    {
        FakeCapture::takeDamage(out);
        out.rects.clear();
        if (finalPending.exchange(false)) {
            lastPicture = generation.fetch_add(1) + 1;
            out.add(Rect{0, 0, 48, 64});
            return;
        }
        if (alwaysChanged) {
            const int32_t row = rows.fetch_add(1) % 48;
            out.add(Rect{row, 0, row + 1, 64});
        }
    }
    void stopAfterOneMore()
    {
        finalPending = true;
        alwaysChanged = false;
    }

    std::atomic<int> lastPicture{0};

private:
    std::atomic<int32_t> rows{0};
    std::atomic<bool> finalPending{false};
};

// Reads updates (asking for each when they are requested) until one shows the picture numbered last.
bool readUntilPicture(RfbClient &client, int last, bool pushed)
{
    std::vector<WireRect> rects;
    for (;;) {
        if (!client.readUpdate(rects) || (!pushed && !client.request(true)))
            return false;
        for (const WireRect &r : rects) {
            int number = 0;
            if (r.x == 0 && r.y == 0 && r.body.size() >= sizeof number)
                std::memcpy(&number, r.body.data(), sizeof number);
            if (number == last)
                return true;
        }
    }
}

} // namespace

// A session with an incremental request open on a still screen sleeps through the capture's idle
// cycles (nothing wakes it meanwhile, as a timed look would), and each kind of work ends its sleep. A
// wake that went missing would hold the session until its safety net of seconds, which counts apart;
// the ceiling of each wait here is far beyond it.
TEST(SessionWakeTest, OnAStillScreenOnlyItsOwnWorkWakesASession)
{
    for (const Mode &mode : modes) {
        SCOPED_TRACE(mode.name);
        ModeScope scope(mode.own, mode.pushed);
        CaptureContext hub;
        auto *source = new FakeCapture(64, 48);
        hub.setSource(std::unique_ptr<SysCapture>(source));
        LiveSession s;
        ASSERT_TRUE(s.start(&hub, {Encoding::Raw}, mode.own));
        RfbClient &client = *s.client;
        RfbProtocol *p = s.protocol;
        std::vector<WireRect> rects;
        ASSERT_TRUE(client.request(false));
        ASSERT_TRUE(client.readUpdate(rects)) << "the first picture";
        ASSERT_TRUE(client.request(true));

        const auto quietThrough = [&](const char *after) {
            ASSERT_TRUE(idleCyclesPass(*source, 3)) << after;
            const uint64_t before = sleepsWoken(p);
            ASSERT_TRUE(idleCyclesPass(*source, 10)) << after;
            EXPECT_EQ(sleepsWoken(p), before) << "the still screen woke the session, " << after;
        };
        // Each act comes while the session sleeps, and each wait is for the wake itself.
        const auto wakes = [&](const char *what, const std::function<bool()> &act) {
            ASSERT_TRUE(waitUntil([&] { return p->idleSleeps().asleep; })) << what;
            const uint64_t before = sleepsWoken(p);
            ASSERT_TRUE(act()) << what;
            EXPECT_TRUE(waitUntil([&] { return sleepsWoken(p) > before; })) << what << " did not wake the session";
        };
        quietThrough("at first");
        wakes("a key", [&] { return client.keyEvent(true, 'a') && client.keyEvent(false, 'a'); });
        wakes("the pointer", [&] { return client.pointerEvent(0, 5, 5); });
        wakes("cut text", [&] { return client.cutText("copied"); });
        wakes("another request", [&] { return client.request(true); });
        std::atomic<bool> ran{false};
        wakes("a task", [&] {
            p->postTask([&] { ran = true; });
            return true;
        });
        EXPECT_TRUE(ran.load());
        quietThrough("after the client's work");

        ASSERT_TRUE(waitUntil([&] { return p->idleSleeps().asleep; }));
        const uint64_t beforeFrame = sleepsWoken(p);
        source->pendingChanges.fetch_add(1);
        ASSERT_TRUE(client.readUpdate(rects)) << "the change";
        EXPECT_GT(sleepsWoken(p), beforeFrame) << "the frame woke the session";
        if (!mode.pushed) {
            ASSERT_TRUE(client.request(true));
        }
        quietThrough("after the frame");

        ASSERT_TRUE(waitUntil([&] { return p->idleSleeps().asleep; }));
        s.session->requestStop();
        EXPECT_TRUE(s.session->wait(60000)) << "the stop woke the session";
        s.stop();
    }
}

// Eight clients on a screen that changes at every capture, in both dialects with requested and pushed
// updates: every client keeps getting its updates, the last change comes through after the screen has
// stopped, and no session ever sleeps through its safety net, which only a wake that went missing (a
// frame, the client's request) makes it do.
TEST(SessionWakeTest, ContinuousChangesReachEightClientsWithoutALostWake)
{
    constexpr int clients = 8;
    constexpr int updates = 40;
    for (const Mode &mode : modes) {
        SCOPED_TRACE(mode.name);
        ModeScope scope(mode.own, mode.pushed);
        CaptureContext hub;
        auto *screen = new BusyScreen;
        hub.setSource(std::unique_ptr<SysCapture>(screen));
        std::vector<std::unique_ptr<LiveSession>> sessions;
        for (int i = 0; i < clients; ++i) {
            sessions.push_back(std::make_unique<LiveSession>());
            ASSERT_TRUE(sessions.back()->start(&hub, {Encoding::Raw}, mode.own)) << "client " << i;
            ASSERT_TRUE(sessions.back()->client->request(false));
        }
        std::vector<WireRect> rects;
        for (int round = 0; round < updates; ++round) {
            for (int i = 0; i < clients; ++i) {
                RfbClient &client = *sessions[size_t(i)]->client;
                ASSERT_TRUE(client.readUpdate(rects)) << "client " << i << ", update " << round;
                if (!mode.pushed) {
                    ASSERT_TRUE(client.request(true));
                }
            }
        }
        // The last change, after which the screen stays still, reaches every client too: no later
        // frame comes to carry it.
        screen->stopAfterOneMore();
        ASSERT_TRUE(waitUntil([&] { return screen->lastPicture.load() != 0; }));
        for (int i = 0; i < clients; ++i)
            ASSERT_TRUE(readUntilPicture(*sessions[size_t(i)]->client, screen->lastPicture, mode.pushed))
                << "client " << i << " never got the last picture";
        for (int i = 0; i < clients; ++i)
            EXPECT_EQ(sessions[size_t(i)]->protocol->idleSleeps().timedOut, 0u)
                << "client " << i << ": a sleep ran out its safety net while frames kept coming";
        sessions.clear();
    }
}

// A client whose bytes come in two parts, split at every position of a key press, its release and a
// request for the whole picture, the second part sent only once the session sleeps again after the
// first: whether the first part ends inside a message or between two, the rest wakes the session and
// the request is answered, in both dialects.
TEST(SessionWakeTest, TheRestOfAMessageSplitAnywhereWakesTheSession)
{
    for (const bool own : {false, true}) {
        SCOPED_TRACE(own ? "own dialect" : "standard dialect");
        ModeScope scope(own, false);
        CaptureContext hub;
        hub.setSource(std::unique_ptr<SysCapture>(new FakeCapture(64, 48)));
        LiveSession s;
        ASSERT_TRUE(s.start(&hub, {Encoding::Raw}, own));
        RfbClient &client = *s.client;
        RfbProtocol *p = s.protocol;
        std::vector<WireRect> rects;
        ASSERT_TRUE(client.request(false));
        ASSERT_TRUE(client.readUpdate(rects)) << "the first picture";
        client.hold();
        ASSERT_TRUE(client.keyEvent(true, 'a') && client.keyEvent(false, 'a') && client.request(false));
        const std::vector<uint8_t> stream = client.takeHeld();
        for (size_t at = 1; at < stream.size(); ++at) {
            SCOPED_TRACE(at);
            ASSERT_TRUE(waitUntil([&] { return p->idleSleeps().asleep; }));
            const uint64_t before = sleepsWoken(p);
            ASSERT_TRUE(client.send({stream.begin(), stream.begin() + std::ptrdiff_t(at)}));
            ASSERT_TRUE(waitUntil([&] { return sleepsWoken(p) > before && p->idleSleeps().asleep; }))
                << "the first part woke the session, which sleeps again";
            ASSERT_TRUE(client.send({stream.begin() + std::ptrdiff_t(at), stream.end()}));
            ASSERT_TRUE(client.readUpdate(rects)) << "the request, completed";
        }
        s.stop();
    }
}
