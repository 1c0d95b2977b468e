#include "server/core/session/ClipboardWriter.h"
#include "server/base/SpareBytes.h"
#include "tests/support/Wait.h"

#include <gtest/gtest.h>

#include <QString>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace Vymora;

namespace {

// A clipboard whose writes wait at a gate the test opens: a write under way stays under way until then.
class GatedClip : public SysClip {
public:
    bool start() override { return true; }
    void setListener(Listener) override {}
    // Kept as UTF-8, as the clipboard shows it.
    bool setText(std::string text, Encoding encoding) override
    {
        if (encoding == Encoding::Latin1)
            text = QString::fromLatin1(text.data(), qsizetype(text.size())).toStdString();
        std::unique_lock<std::mutex> hold(mutex);
        writing = true;
        opened.wait(hold, [this] { return open; });
        texts.push_back(text);
        writing = false;
        return true;
    }
    void stop() override {}

    bool inWrite()
    {
        std::lock_guard<std::mutex> hold(mutex);
        return writing;
    }
    void openGate()
    {
        std::lock_guard<std::mutex> hold(mutex);
        open = true;
        opened.notify_all();
    }
    std::vector<std::string> written()
    {
        std::lock_guard<std::mutex> hold(mutex);
        return texts;
    }

private:
    std::mutex mutex;
    std::condition_variable opened;
    bool open = false;
    bool writing = false;
    std::vector<std::string> texts;
};

// A clipboard that, as the platform's does, leaves the buffer of the text its write replaced as the
// spare for the next large text.
class SpareLeavingClip : public SysClip {
public:
    bool start() override { return true; }
    void setListener(Listener) override {}
    bool setText(std::string, Encoding) override
    {
        SpareBytes::keep(std::string(SpareBytes::kLeastBytes, 'x'));
        ++writes;
        return true;
    }
    void stop() override {}

    std::atomic<int> writes{0};
};

// A client's text that arrived as the nth of all.
ClientText text(const std::string &bytes, uint64_t arrival, bool latin1 = false)
{
    return ClientText{bytes, latin1 ? SysClip::Encoding::Latin1 : SysClip::Encoding::Utf8, arrival};
}

} // namespace

// The clipboard shows only the last text: of the texts that arrive during a write, the newest follows
// it and the others are never written.
TEST(ClipboardWriter, TextsThatArriveDuringAWriteGiveWayToTheNewest)
{
    GatedClip clip;
    ClipboardWriter writer(clip);
    writer.post(text("first", 1));
    ASSERT_TRUE(waitUntil([&] { return clip.inWrite(); }));
    writer.post(text("second", 2));
    writer.post(text("third \xe9", 3, true));
    clip.openGate();
    ASSERT_TRUE(waitUntil([&] { return clip.written().size() >= 2; }));
    writer.stop();
    EXPECT_EQ(clip.written(), (std::vector<std::string>{"first", "third \xc3\xa9"}));
}

// A stop lets the write under way end, as a text cut off is no text a client sent, and takes no text
// after it.
TEST(ClipboardWriter, AStopWaitsForTheWriteUnderWayAndTakesNoTextAfterIt)
{
    GatedClip clip;
    ClipboardWriter writer(clip);
    writer.post(text("under way", 1));
    ASSERT_TRUE(waitUntil([&] { return clip.inWrite(); }));
    std::atomic<bool> stopped{false};
    std::thread stopper([&] {
        writer.stop();
        stopped = true;
    });
    EXPECT_FALSE(stopped.load());
    clip.openGate();
    stopper.join();
    writer.post(text("after the stop", 2));
    writer.stop();
    EXPECT_EQ(clip.written(), std::vector<std::string>{"under way"});
}

// The newest text is the one whose last byte arrived last, whichever session hands its text over
// first: an older text that comes while a newer one waits, or after a newer one was taken, is dropped.
TEST(ClipboardWriter, AnOlderTextNeverReplacesANewerOne)
{
    GatedClip clip;
    ClipboardWriter writer(clip);
    writer.post(text("taken", 5));
    ASSERT_TRUE(waitUntil([&] { return clip.inWrite(); }));
    writer.post(text("older than the one taken", 4));
    writer.post(text("newest", 7));
    writer.post(text("older than the one waiting", 6));
    clip.openGate();
    ASSERT_TRUE(waitUntil([&] { return clip.written().size() >= 2; }));
    writer.post(text("older than both", 3));
    writer.stop();
    EXPECT_EQ(clip.written(), (std::vector<std::string>{"taken", "newest"}));
}

// The buffer a large text leaves is kept for the next text while texts keep coming, and given back
// after a pause: a server that once took a large text does not hold its size for good.
TEST(ClipboardWriter, TheSpareBufferStaysForTheNextTextAndGoesAfterAPause)
{
    SpareBytes::drop();
    for (const bool pause : {false, true}) {
        SpareLeavingClip clip;
        ClipboardWriter writer(clip, pause ? std::chrono::milliseconds(20) : std::chrono::hours(1));
        writer.post(text("large", 1));
        ASSERT_TRUE(waitUntil([&] { return clip.writes == 1; }));
        if (pause)
            EXPECT_TRUE(waitUntil([] { return SpareBytes::heldBytes() == 0; }));
        else
            EXPECT_GE(SpareBytes::heldBytes(), SpareBytes::kLeastBytes);
        writer.stop();
    }
    SpareBytes::drop();
}
