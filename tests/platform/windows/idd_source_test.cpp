// The virtual display driver's frame channel and the capture backend over it, on the stand-in's
// simulated driver: the subscription with the user's security id, the outstanding frame wait, every
// kind of wait reply, the keyed mutexes, the failures while opening, and a lost channel coming back.
#include "server/base/CaptureTarget.h"
#include "server/base/ServerConfig.h"
#include "server/platform/windows/CaptureSourceChooser.h"
#include "server/platform/windows/IddCaptureSource.h"
#include "server/platform/windows/IddFrameChannel.h"
#include "server/platform/windows/IddSource.h"
#include "tests/core/support/RectPrinting.h"
#include "tests/platform/windows/support/SourceFrames.h"
#include "tests/support/Ceiling.h"
#include "winshim/base/Utf.h"
#include "winshim/dxgi/SimTexture.h"
#include "winshim/machine/Machine.h"
#include "winshim/support/ScopedMachine.h"

#include "winapi.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

using namespace Vymora;
using namespace sourcetest;
using winshim::Json;

namespace {

const char *const DriverClass = "{C6A7F9B4-3E2D-4B18-9A5C-7D1E0F84B62A}";
const char *const IddOpenLine = "capturing 64x48 from the virtual display driver (3 slots, ring 1)\n";

Json driverDevice()
{
    return {{"instanceId", "ROOT\\DISPLAY\\0000"},
            {"classGuid", "{4d36e968-e325-11ce-bfc1-08002be10318}"},
            {"hardwareIds", Json::array({"Root\\VymoraIdd"})},
            {"interfaces", Json::array({Json{{"class", DriverClass},
                                             {"path", std::string("\\\\?\\ROOT#DISPLAY#0000#") + DriverClass}}})}};
}

// The panel, and the driver's monitor to its right, both W x H.
Json monitors()
{
    Json virtualMonitor = display(2, W);
    virtualMonitor["driver"] = true;
    return Json::array({display(1, 0), virtualMonitor});
}

std::vector<uint8_t> pixelsOf(ID3D11Texture2D *texture)
{
    winshim::SimTexture *sim = winshim::SimTexture::from(texture);
    std::vector<uint8_t> bytes;
    for (UINT y = 0; y < sim->desc().Height; ++y)
        bytes.insert(bytes.end(), sim->row(y), sim->row(y) + size_t(sim->desc().Width) * 4);
    return bytes;
}

std::vector<uint8_t> sidOfThisProcess()
{
    HANDLE token = nullptr;
    OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token);
    std::vector<uint64_t> buffer(64, 0);
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, buffer.data(), DWORD(buffer.size() * 8), &size);
    CloseHandle(token);
    const auto *sid = static_cast<const uint8_t *>(reinterpret_cast<TOKEN_USER *>(buffer.data())->User.Sid);
    return std::vector<uint8_t>(sid, sid + GetLengthSid(const_cast<uint8_t *>(sid)));
}

std::string hexOf(const std::vector<uint8_t> &bytes)
{
    std::string text;
    for (uint8_t b : bytes) {
        text += "0123456789abcdef"[b >> 4];
        text += "0123456789abcdef"[b & 15];
    }
    return text;
}

// A frame wait's answer, with what it held copied out before the frame goes back.
struct Waited {
    int32_t answer = -1;
    IddFrame frame;
    std::vector<Rect> rects;
    std::vector<uint8_t> pixels;
};

class IddSourceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        savedTarget = currentCaptureTarget();
        machine.edit([](Json &m) {
            m["devices"] = Json::array({driverDevice()});
            m["countCalls"] = Json::array({"DeviceIoControl"});
        });
        machine.setMonitors(monitors(), {picture(1), picture(2)});
    }

    void TearDown() override { setCurrentCaptureTarget(savedTarget); }

    void frames(const Json &settings)
    {
        machine.edit([&](Json &m) { m["virtualDisplay"]["frames"] = settings; });
    }

    void answers(const Json &list)
    {
        machine.edit([&](Json &m) { m["virtualDisplay"]["frames"]["answers"] = list; });
    }

    // Opens and subscribes the channel; what it printed on standard output.
    std::string subscribe(IddFrameChannel &channel)
    {
        testing::internal::CaptureStdout();
        EXPECT_TRUE(channel.open());
        EXPECT_TRUE(channel.subscribe());
        return testing::internal::GetCapturedStdout();
    }

    // Waits up to about a second for an answer other than "no frame".
    Waited wait(IddFrameChannel &channel, int tries = 100)
    {
        Waited w;
        for (int i = 0; i < tries && w.answer <= 0; ++i)
            w.answer = channel.waitFrame(10, w.frame);
        if (w.answer == IddFrameChannel::FrameHeld) {
            w.rects.assign(w.frame.rects, w.frame.rects + w.frame.count);
            w.pixels = pixelsOf(w.frame.texture);
            channel.releaseFrame();
        }
        return w;
    }

    // The answer to the machine's one-shot reply, once the driver took it.
    int32_t answerTo(IddFrameChannel &channel)
    {
        IddFrame frame;
        for (int i = 0; i < 100; ++i) {
            const bool taken = winshim::elements(winshim::member(
                                   winshim::member(winshim::machineSetting("virtualDisplay"), "frames"), "answers"))
                                   .empty();
            const int32_t answer = channel.waitFrame(10, frame);
            if (answer != IddFrameChannel::NoFrame || taken)
                return answer;
        }
        return -1;
    }

    int64_t requests() { return winshim::intOf(winshim::member(machine.observed()["calls"], "DeviceIoControl")); }

    ScopedMachine machine;
    CaptureTarget savedTarget;
};

} // namespace

TEST_F(IddSourceTest, ASubscriptionCarriesTheUsersSidAndOpensTheRing)
{
    IddFrameChannel channel;
    EXPECT_EQ(subscribe(channel), IddOpenLine);
    EXPECT_TRUE(channel.subscribed());
    EXPECT_EQ(channel.slotCount(), 3u);
    EXPECT_EQ(channel.generation(), 1u);
    const Json subscriptions = machine.observed()["frameSubscriptions"];
    ASSERT_EQ(subscriptions.size(), 1u);
    EXPECT_EQ(subscriptions[0]["sid"], hexOf(sidOfThisProcess()));
    // The control channel of the display manager stays open beside it.
    const WString path = winshim::toUtf16(std::string("\\\\?\\ROOT#DISPLAY#0000#") + DriverClass);
    HANDLE control = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_NE(control, INVALID_HANDLE_VALUE);
    CloseHandle(control);
}

TEST_F(IddSourceTest, FramesCarryThePictureAndTheDriversRectanglesWhileOneWaitStaysOutstanding)
{
    IddFrameChannel channel;
    subscribe(channel);
    Waited first = wait(channel);
    ASSERT_EQ(first.answer, IddFrameChannel::FrameHeld);
    EXPECT_TRUE(first.frame.fullFrame);
    EXPECT_EQ(first.pixels, picture(2));

    const int64_t before = requests();
    IddFrame none;
    EXPECT_EQ(channel.waitFrame(8, none), IddFrameChannel::NoFrame);
    EXPECT_EQ(channel.waitFrame(8, none), IddFrameChannel::NoFrame);
    // Rectangles reaching out of the frame are clipped; empty ones are dropped.
    machine.present(1, picture(3), Json::array({{4, 5, 20, 9}, {-3, 40, 10, 60}, {30, 30, 30, 40}}));
    Waited w = wait(channel);
    ASSERT_EQ(w.answer, IddFrameChannel::FrameHeld);
    EXPECT_FALSE(w.frame.fullFrame);
    EXPECT_EQ(w.rects, (std::vector<Rect>{{5, 4, 9, 20}, {40, 0, 48, 10}}));
    EXPECT_EQ(w.pixels, picture(3));
    EXPECT_EQ(requests() - before, 1) << "the timed-out wait was sent again";

    // More than 64 rectangles: the first 64.
    Json many = Json::array();
    for (int i = 0; i < 70; ++i)
        many.push_back({i % 60, i / 60, i % 60 + 1, i / 60 + 1});
    machine.present(1, picture(4), many);
    w = wait(channel);
    ASSERT_EQ(w.answer, IddFrameChannel::FrameHeld);
    EXPECT_EQ(w.rects.size(), 64u);
    EXPECT_EQ(w.rects.back(), (Rect{1, 3, 2, 4}));
}

TEST_F(IddSourceTest, EachKindOfReplyIsAnsweredAsItSays)
{
    IddFrameChannel channel;
    subscribe(channel);
    ASSERT_EQ(wait(channel).answer, IddFrameChannel::FrameHeld);
    struct Case {
        const char *name;
        Json answer;
        int32_t expected;
    } cases[] = {
        {"no frame", {{"flags", 4}}, IddFrameChannel::NoFrame},
        {"a stale generation", {{"generation", 7}, {"frame", false}}, IddFrameChannel::Resubscribed},
        {"a slot beyond the ring", {{"slot", 3}, {"frame", false}}, IddFrameChannel::NoFrame},
        {"a slot never handed over", {{"slot", 2}, {"frame", false}}, IddFrameChannel::NoFrame},
        {"an abandoned mutex", {{"abandon", true}}, IddFrameChannel::NoFrame},
        {"a short reply", {{"replyLength", 1055}}, IddFrameChannel::Lost},
    };
    for (const Case &c : cases) {
        answers(Json::array({c.answer}));
        const int32_t answer = answerTo(channel);
        EXPECT_EQ(answer, c.expected) << c.name;
        EXPECT_EQ(channel.generation(), 1u) << c.name;
        EXPECT_EQ(channel.slotCount(), 3u) << c.name;
        if (answer == IddFrameChannel::Lost)
            break;
        // The ring still works: an abandoned mutex was released, the stale answer touched no slot.
        machine.present(1, picture(5), Json::array({{0, 0, 8, 8}}));
        Waited w = wait(channel);
        EXPECT_EQ(w.answer, IddFrameChannel::FrameHeld) << c.name;
        EXPECT_EQ(w.pixels, picture(5)) << c.name;
    }
}

TEST_F(IddSourceTest, ASubscriptionWithoutFramesWaitsForTheDriverToAskAgain)
{
    frames({{"generation", 0}});
    IddFrameChannel channel;
    EXPECT_EQ(subscribe(channel), "");
    EXPECT_FALSE(channel.subscribed());
    EXPECT_EQ(channel.slotCount(), 0u);
    frames({{"generation", 2}, {"answers", Json::array({{{"flags", 1}}})}});
    testing::internal::CaptureStdout();
    EXPECT_EQ(answerTo(channel), IddFrameChannel::Resubscribed);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "capturing 64x48 from the virtual display driver (3 slots, ring 2)\n");
    EXPECT_TRUE(channel.subscribed());
    EXPECT_EQ(wait(channel).pixels, picture(2));
}

TEST_F(IddSourceTest, ALongRingWithUnterminatedNamesOpensItsFirstFourSlots)
{
    Json names = Json::array();
    for (int i = 0; i < 6; ++i)
        names.push_back(std::string(63, char('a' + i)) + std::to_string(i));
    frames({{"slots", 6}, {"names", names}});
    IddFrameChannel channel;
    EXPECT_EQ(subscribe(channel), "capturing 64x48 from the virtual display driver (6 slots, ring 1)\n");
    EXPECT_EQ(channel.slotCount(), 4u);
    EXPECT_EQ(wait(channel).answer, IddFrameChannel::FrameHeld);
    answers(Json::array({{{"slot", 5}, {"frame", false}}}));
    EXPECT_EQ(answerTo(channel), IddFrameChannel::NoFrame);
}

TEST_F(IddSourceTest, EachWayOfFailingToSubscribeSaysWhy)
{
    struct Case {
        const char *api;
        Json fault;
        Json settings;
        std::string err;
    } cases[] = {
        {"CreateFileW", {{"lastError", 5}}, Json::object(), "cannot open the virtual display driver for frames: 5\n"},
        {"DeviceIoControl", {{"lastError", 31}}, Json::object(),
         "the virtual display driver refused a frame subscription: 31\n"},
        {"", Json(), {{"protocol", 1}},
         "the virtual display driver speaks protocol 1, expected 2; frames need a matching driver\n"},
        {"D3D11CreateDevice", {{"result", 0x887A0004}}, Json::object(),
         "D3D11CreateDevice for virtual display frames failed: 0x887a0004\n"},
        {"ID3D11Device1", {{"missing", true}}, Json::object(),
         "this system has no ID3D11Device1; the driver's frames cannot be opened\n"},
        {"OpenSharedResourceByName", {{"result", 0x80070005}}, Json::object(),
         "cannot open virtual display frame slot 0: 0x80070005\n"},
    };
    for (const Case &c : cases) {
        machine.edit([](Json &m) { m["faults"] = Json::object(); });
        if (*c.api)
            machine.setFault(c.api, c.fault);
        frames(c.settings);
        IddFrameChannel channel;
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        const bool subscribed = channel.open() && channel.subscribe();
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.err) << c.api;
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << c.api;
        EXPECT_FALSE(subscribed) << c.api;
        EXPECT_EQ(channel.slotCount(), 0u) << c.api;
    }
}

TEST_F(IddSourceTest, TheSourceHandsOverFramesAndComesBackAfterALostChannel)
{
    IddSource source;
    testing::internal::CaptureStdout();
    ASSERT_TRUE(source.open());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), IddOpenLine);
    EXPECT_EQ(source.desktopRect().right, W);
    Taken t;
    for (int i = 0; i < 100 && !t.called; ++i)
        t = grabOnce(source);
    ASSERT_EQ(t.answer, 1);
    EXPECT_TRUE(t.grab.texture);
    EXPECT_EQ(t.grab.format, 87u);
    EXPECT_TRUE(t.grab.rectsValid);
    EXPECT_TRUE(t.grab.fullFrame);

    // Two short replies: one lost line for each loss, and frames again after each reopen. The first
    // reopen comes at once: a few grabs, each waiting a moment for a frame, where a held-back one
    // would have spun through a second of grabs that return at once. The next waits for the second
    // since the first, which came after the first loss was arranged.
    const auto arranged = std::chrono::steady_clock::now();
    for (int loss = 0; loss < 2; ++loss) {
        answers(Json::array({{{"replyLength", 1055}}}));
        testing::internal::CaptureStderr();
        testing::internal::CaptureStdout();
        t = Taken{};
        const auto start = std::chrono::steady_clock::now();
        int grabs = 0;
        for (; !t.called && std::chrono::steady_clock::now() - start < kWaitCeiling; ++grabs)
            t = grabOnce(source);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "lost the virtual display frame channel\n");
        EXPECT_EQ(testing::internal::GetCapturedStdout(), IddOpenLine);
        ASSERT_TRUE(t.called) << loss;
        EXPECT_TRUE(t.grab.fullFrame);
        if (loss == 0)
            EXPECT_LT(grabs, 1000) << "the first reopen was held back";
        else
            EXPECT_GE(std::chrono::steady_clock::now() - arranged, std::chrono::seconds(1));
    }
}

// On a still desktop nothing comes until the source starts over: then the driver's whole current
// picture, at once and without a present.
TEST_F(IddSourceTest, StartingOverHandsTheWholePictureOverAgain)
{
    IddSource source;
    testing::internal::CaptureStdout();
    ASSERT_TRUE(source.open());
    Taken t;
    for (int i = 0; i < 100 && !t.called; ++i)
        t = grabOnce(source);
    ASSERT_TRUE(t.called);
    EXPECT_EQ(grabOnce(source).answer, 0);
    source.startOver();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), std::string(IddOpenLine) + IddOpenLine);
    t = Taken{};
    for (int i = 0; i < 100 && !t.called; ++i)
        t = grabOnce(source);
    ASSERT_EQ(t.answer, 1);
    EXPECT_TRUE(t.grab.fullFrame);
    EXPECT_EQ(pixelsOf(t.grab.texture), picture(2));
}

TEST_F(IddSourceTest, NoFramesWithinTwoSecondsLeavesTheSourceClosed)
{
    frames({{"generation", 0}});
    IddSource source;
    testing::internal::CaptureStderr();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(source.open());
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1900));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "the virtual display driver has no frames to give; nothing is being composited to it\n");
    EXPECT_EQ(source.device(), nullptr);
}

TEST_F(IddSourceTest, TheChooserTakesTheDriverWhenItHasFrames)
{
    ServerConfig saved = serverConfig();
    serverConfig().captureBackend = 4;
    setCaptureSourceMaker({});
    testing::internal::CaptureStdout();
    const std::unique_ptr<ICaptureSource> source = chooseCaptureSource();
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              std::string("capturing from the virtual display driver, as asked\n") + IddOpenLine);
    ASSERT_TRUE(source);
    EXPECT_STREQ(source->name(), "virtual display driver");
    serverConfig() = saved;
}

// A present just after each switch gives the new source a first frame whose rectangles hold only
// that present's box, though the rest of its picture differs from the other source's last one too.
// That frame must vouch for no rectangles, so that the plugin compares it whole; the frames after it
// are trusted again.
TEST_F(IddSourceTest, TheFirstFrameAfterEachSwitchVouchesForNoRectangles)
{
    struct Case {
        const char *what;
        bool attached;
        int monitor;
        const char *line;
    };
    const Case cases[] = {
        {"fall-back", false, 0, "Desktop Duplication stands in until it is back"},
        {"return", true, 1, "capturing from the virtual display driver again"},
    };
    IddCaptureSource source;
    testing::internal::CaptureStdout();
    ASSERT_TRUE(source.open());
    testing::internal::GetCapturedStdout();
    Taken t;
    for (int i = 0; i < 100 && !t.called; ++i)
        t = grabOnce(source);
    ASSERT_TRUE(t.called);
    for (const Case &c : cases) {
        machine.edit([&](Json &m) { m["monitors"][1]["attached"] = c.attached; });
        std::string said;
        const auto start = std::chrono::steady_clock::now();
        while (said.find(c.line) == std::string::npos &&
               std::chrono::steady_clock::now() - start < kWaitCeiling) {
            testing::internal::CaptureStdout();
            testing::internal::CaptureStderr();
            grabOnce(source);
            said += testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
        }
        ASSERT_NE(said.find(c.line), std::string::npos) << c.what << ": " << said;
        for (int present = 0; present < 2; ++present) {
            machine.present(c.monitor, picture(10 + present), Json::array({Json::array({4, 4, 12, 10})}));
            t = Taken{};
            for (int i = 0; i < 100 && !(t.called && t.answer == ICaptureSource::Delivered); ++i)
                t = grabOnce(source);
            ASSERT_EQ(t.answer, ICaptureSource::Delivered) << c.what << " present " << present;
            EXPECT_EQ(t.grab.rectsValid, present == 1) << c.what << " present " << present << " rects " << testing::PrintToString(t.rects);
        }
    }
}
