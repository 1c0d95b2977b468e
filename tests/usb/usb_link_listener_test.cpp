// The USB listener between the accessory host and the Server: pipes handed to it as the host hands
// them, sessions opened and closed by VYM2 frames on a scripted pipe, links taken as the Server takes
// them.
#include "server/usb/IUsbPipe.h"
#include "server/usb/UsbFault.h"
#include "server/usb/UsbFrame.h"
#include "server/usb/UsbLink.h"
#include "server/usb/UsbLinkListener.h"
#include "tests/support/EventWait.h"
#include "usb/support/SimBus.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

using namespace Vymora;
using Bytes = std::vector<uint8_t>;

namespace {

void settle()
{
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
}

// A pipe the test feeds: received bytes reach the manager through the readable callback, on the
// test's thread, as if the USB event thread delivered them.
class ScriptedPipe : public IUsbPipe {
public:
    explicit ScriptedPipe(bool starts = true) : starts_(starts) {}

    bool start() override
    {
        open_ = starts_;
        return starts_;
    }
    void close() override { open_ = false; }
    bool isOpen() const override { return open_; }
    int64_t write(const uint8_t *data, size_t len) override
    {
        std::lock_guard<std::mutex> hold(lock_);
        written_.insert(written_.end(), data, data + len);
        return int64_t(len);
    }
    int64_t writeWithoutWaiting(const uint8_t *data, size_t len) override { return write(data, len); }
    bool waitForRoom() override { return true; }
    size_t available() const override
    {
        std::lock_guard<std::mutex> hold(lock_);
        return rx_.size();
    }
    int64_t read(uint8_t *dst, size_t max) override
    {
        std::lock_guard<std::mutex> hold(lock_);
        const size_t n = std::min(max, rx_.size());
        std::copy(rx_.begin(), rx_.begin() + n, dst);
        rx_.erase(rx_.begin(), rx_.begin() + n);
        return int64_t(n);
    }
    size_t queuedBytes() const override { return 0; }
    size_t maxQueue() const override { return 4u << 20; }
    bool waitForDrain(int) override { return true; }
    void setOnReadable(std::function<void()> callback) override { readable_ = std::move(callback); }
    void setOnClosed(std::function<void()> callback) override { closed_ = std::move(callback); }
    void setOnError(std::function<void(int)>) override {}

    void receive(const Bytes &bytes)
    {
        {
            std::lock_guard<std::mutex> hold(lock_);
            rx_.insert(rx_.end(), bytes.begin(), bytes.end());
        }
        if (readable_)
            readable_();
    }
    Bytes written()
    {
        std::lock_guard<std::mutex> hold(lock_);
        return written_;
    }
    bool hasCallbacks() const { return bool(readable_) || bool(closed_); }

private:
    bool starts_;
    bool open_ = false;
    mutable std::mutex lock_;
    Bytes rx_;
    Bytes written_;
    std::function<void()> readable_;
    std::function<void()> closed_;
};

Bytes frame(UsbFrameType type, const Bytes &payload = {})
{
    return usbFrame(type, payload.data(), payload.size());
}

Bytes helloFrame()
{
    return frame(UsbFrameType::Hello, {3, 0, 0, 0, 0, 0});
}

Bytes data(const char *text)
{
    return frame(UsbFrameType::Data, Bytes(text, text + std::strlen(text)));
}

QByteArray receivedBy(ILink *link)
{
    return link ? link->readAll() : QByteArray();
}

class UsbLinkListenerTest : public ::testing::Test {
protected:
    void SetUp() override { application(); }

    std::shared_ptr<ScriptedPipe> offerPipe(bool starts = true)
    {
        auto pipe = std::make_shared<ScriptedPipe>(starts);
        listener->onPipeReady(pipe);
        return pipe;
    }

    std::unique_ptr<UsbLinkListener> listener = std::make_unique<UsbLinkListener>();
};

TEST_F(UsbLinkListenerTest, SessionsReachTheServerInTheOrderTheyOpened)
{
    std::vector<std::unique_ptr<ILink>> taken;
    QObject::connect(listener.get(), &ILinkListener::newConnection,
                     [&] { taken.emplace_back(listener->nextPendingConnection()); });
    auto pipe = offerPipe();
    pipe->receive(helloFrame() + data("first"));
    ASSERT_TRUE(waitFor([&] { return taken.size() == 1; }));
    pipe->receive(helloFrame() + data("second"));
    ASSERT_TRUE(waitFor([&] { return taken.size() == 2; }));
    EXPECT_EQ(receivedBy(taken[0].get()), QByteArray("first"));
    EXPECT_EQ(receivedBy(taken[1].get()), QByteArray("second"));
    // The second Hello replaced the first session; its link stays with whoever took it.
    EXPECT_EQ(taken[0]->state(), 0);
    EXPECT_EQ(taken[1]->state(), 1);
    EXPECT_EQ(listener->nextPendingConnection(), nullptr);
}

TEST_F(UsbLinkListenerTest, APendingLinkWhoseSessionClosesIsDeleted)
{
    auto pipe = offerPipe();
    int offers = 0;
    QObject::connect(listener.get(), &ILinkListener::newConnection, [&] { ++offers; });
    pipe->receive(helloFrame());
    ASSERT_TRUE(waitFor([&] { return offers == 1; }));
    // Left pending, then closed: gone from the list, and deleted (the leak check would see it otherwise).
    pipe->receive(frame(UsbFrameType::Goodbye, {0}));
    settle();
    EXPECT_EQ(listener->nextPendingConnection(), nullptr);
}

// The Server may take a link before the closed notice of its session has come: one whose session
// ended in a later read than the one that opened it is not handed over, whatever ended it.
TEST_F(UsbLinkListenerTest, ALinkWhoseSessionEndedBeforeItIsTakenIsNotHandedOver)
{
    const Bytes malformed = {'V', 'Y', 'M', '2', 2, 0, 1, 0, 1, 0, 0, 0, 'x'};
    const Bytes endings[] = {frame(UsbFrameType::Goodbye, {0}), frame(UsbFrameType::SessionError), malformed};
    for (const Bytes &ending : endings) {
        int offers = 0;
        auto counting = QObject::connect(listener.get(), &ILinkListener::newConnection, [&] { ++offers; });
        auto pipe = offerPipe();
        pipe->receive(helloFrame());
        ASSERT_TRUE(waitFor([&] { return offers == 1; }));
        pipe->receive(ending);
        EXPECT_EQ(listener->nextPendingConnection(), nullptr) << "ending frame type " << int(ending[4]);
        settle();
        QObject::disconnect(counting);
    }
}

TEST_F(UsbLinkListenerTest, ASessionThatEndedOnTheWayIsNotOffered)
{
    int offers = 0;
    QObject::connect(listener.get(), &ILinkListener::newConnection, [&] { ++offers; });
    auto pipe = offerPipe();
    pipe->receive(helloFrame() + frame(UsbFrameType::Goodbye, {0}));
    settle();
    EXPECT_EQ(offers, 0);
    EXPECT_EQ(listener->nextPendingConnection(), nullptr);
}

TEST_F(UsbLinkListenerTest, ANewPipeReplacesTheManagerAndDeletesThePendingLink)
{
    int offers = 0;
    QObject::connect(listener.get(), &ILinkListener::newConnection, [&] { ++offers; });
    auto first = offerPipe();
    first->receive(helloFrame());
    ASSERT_TRUE(waitFor([&] { return offers == 1; }));

    auto second = offerPipe();
    settle();
    EXPECT_EQ(listener->nextPendingConnection(), nullptr);
    // The old manager said goodbye on its pipe and let go of it.
    const Bytes goodbye = usbGoodbyeFrame(GoodbyeReason::Shutdown);
    const Bytes written = first->written();
    ASSERT_GE(written.size(), goodbye.size());
    EXPECT_TRUE(std::equal(goodbye.begin(), goodbye.end(), written.end() - goodbye.size()));
    EXPECT_FALSE(first->hasCallbacks());

    second->receive(helloFrame() + data("again"));
    ASSERT_TRUE(waitFor([&] { return offers == 2; }));
    std::unique_ptr<ILink> link(listener->nextPendingConnection());
    ASSERT_NE(link, nullptr);
    EXPECT_EQ(receivedBy(link.get()), QByteArray("again"));
}

TEST_F(UsbLinkListenerTest, APipeWhoseManagerWillNotStartIsGivenBack)
{
    testing::internal::CaptureStderr();
    auto pipe = offerPipe(false);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("[usb] error: could not start the USB session manager\n"), std::string::npos) << err;
    EXPECT_FALSE(pipe->hasCallbacks());
}

TEST_F(UsbLinkListenerTest, ALinkOnItsWayWhenTheListenerGoesIsNotLost)
{
    auto pipe = offerPipe();
    pipe->receive(helloFrame());
    // Destroyed before the queued hand-over runs: the sanitizer's leak check holds the link to account.
    listener.reset();
    settle();
}

// A listener whose host runs on the simulated bus, with the stages it has reported.
class UsbLinkListenerHostTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        application();
        QObject::connect(&listener, &UsbLinkListener::usbStatusChanged,
                         [this](const UsbStatus &status) { reported.push_back(status.stage); });
    }

    SimBus bus;
    UsbLinkListener listener;
    std::vector<int> reported;
};

TEST_F(UsbLinkListenerHostTest, ListenTwiceStartsTheHostOnce)
{
    ASSERT_TRUE(listener.listen(5901));
    EXPECT_TRUE(listener.isListening());
    ASSERT_TRUE(waitFor([&] { return !reported.empty() && reported.back() == UsbStageSearching; }));
    const size_t count = reported.size();
    EXPECT_EQ(reported.front(), UsbStageStarting);
    EXPECT_TRUE(listener.listen(5901));
    settle();
    EXPECT_EQ(reported.size(), count);
    EXPECT_EQ(listener.statusToTell().stage, UsbStageSearching);

    listener.close();
    EXPECT_FALSE(listener.isListening());
    ASSERT_TRUE(waitFor([&] { return reported.back() == UsbStageDisabled; }));
}

// The tray is told the newest status at once, whatever reports are still on their way: they are not
// emitted after it, so that no line steps the tray back.
TEST_F(UsbLinkListenerHostTest, AStatusToldNowIsNotFollowedByOlderOnes)
{
    ASSERT_TRUE(listener.listen(5901));
    // This thread handles no events meanwhile: the host's reports (starting, searching) wait in its queue.
    UsbStatus told;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while ((told = listener.statusToTell()).stage != UsbStageSearching && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(told.stage, UsbStageSearching);
    settle();
    EXPECT_TRUE(reported.empty());
    listener.close();
    ASSERT_TRUE(waitFor([&] { return !reported.empty(); }));
    EXPECT_EQ(reported, std::vector<int>{UsbStageDisabled});
}

} // namespace
