#include "server/base/SpareBytes.h"
#include "server/core/link/TcpLink.h"
#include "server/core/session/ClientTextIntake.h"
#include "tests/core/support/LoopbackPair.h"
#include "tests/support/Ceiling.h"
#include "tests/support/ManualClock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

using namespace Vymora;

namespace {

// Texts arriving on the local side of a loopback pair, timed by a clock the test moves.
class ClientTextIntakeTest : public ::testing::Test {
protected:
    void SetUp() override { ensureCoreApplication(); }

    // Sends the bytes from the peer and waits until the link holds them all.
    void arrive(const QByteArray &bytes)
    {
        const int64_t before = link->bytesAvailable();
        pair.peer->write(bytes);
        pair.peer->waitForBytesWritten(kWaitCeilingMs);
        const auto deadline = std::chrono::steady_clock::now() + kWaitCeiling;
        while (link->bytesAvailable() < before + bytes.size() && std::chrono::steady_clock::now() < deadline)
            link->waitForReadyRead(100);
    }
    // Passes the bytes to the text in steps the link holds at once; what the last feed answered.
    bool pass(ClientTextIntake &intake, const QByteArray &bytes)
    {
        bool complete = false;
        for (qsizetype at = 0; at < bytes.size(); at += ClientTextIntake::kStepBytes) {
            arrive(bytes.mid(at, ClientTextIntake::kStepBytes));
            complete = intake.feed(*link);
        }
        return complete;
    }

    LoopbackPair pair = makeLoopbackPair();
    std::unique_ptr<TcpLink> link{new TcpLink(pair.local.release())};
};

TEST_F(ClientTextIntakeTest, OnlyTheBytesThatArrivedAreHeld)
{
    ClientTextIntake intake(ManualClock::now);
    intake.begin(8 << 20, true);
    EXPECT_EQ(ClientTextIntake::heldBytes(), 0) << "an announced length holds nothing";
    arrive(QByteArray(1000, 'a'));
    EXPECT_FALSE(intake.feed(*link));
    EXPECT_EQ(ClientTextIntake::heldBytes(), 1000);
    intake.reset();
    EXPECT_EQ(ClientTextIntake::heldBytes(), 0);
}

TEST_F(ClientTextIntakeTest, ATextNotCompleteInTimeIsDroppedAndItsRestIsSkipped)
{
    ClientTextIntake intake(ManualClock::now);
    intake.begin(3000, true);
    arrive(QByteArray(2000, 'a'));
    EXPECT_FALSE(intake.feed(*link));
    // A sleeping session wakes when the text's time runs out, not a safety net later.
    EXPECT_EQ(intake.expiresInNs(), ClientTextIntake::kMostTextNs + 1);

    ManualClock::advance(std::chrono::nanoseconds(ClientTextIntake::kMostTextNs));
    EXPECT_FALSE(intake.expire()) << "up to the bound the text may still come";
    EXPECT_EQ(intake.expiresInNs(), 1);
    EXPECT_EQ(ClientTextIntake::heldBytes(), 2000);

    ManualClock::advance(std::chrono::milliseconds(1));
    EXPECT_EQ(intake.expiresInNs(), 0);
    testing::internal::CaptureStderr();
    EXPECT_TRUE(intake.expire());
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "client text of 3000 bytes dropped: 2000 bytes arrived in 60 s\n");
    EXPECT_EQ(ClientTextIntake::heldBytes(), 0);
    EXPECT_FALSE(intake.expire()) << "a dropped text is dropped once";
    EXPECT_EQ(intake.expiresInNs(), -1) << "a dropped text has no time to run out";

    arrive(QByteArray(1000, 'b') + "next");
    EXPECT_TRUE(intake.feed(*link)) << "the rest of the text is read";
    EXPECT_FALSE(intake.kept());
    intake.reset();
    intake.begin(4, true);
    EXPECT_TRUE(intake.feed(*link));
    ASSERT_TRUE(intake.kept());
    EXPECT_EQ(intake.text(), "next");
}

// Four clients that send all but the last byte of the largest texts: the fourth is dropped, and an
// ordinary text from a fifth still finds room.
TEST_F(ClientTextIntakeTest, LargeTextsLeaveRoomForOrdinaryOnes)
{
    constexpr uint32_t largest = 8388600;
    ClientTextIntake large[4];
    // One link carries them one after another: each takes the bytes that arrived for it.
    for (int i = 0; i < 3; ++i) {
        large[i].begin(largest, true);
        EXPECT_FALSE(pass(large[i], QByteArray(largest - 1, char('a' + i))));
    }
    EXPECT_EQ(ClientTextIntake::heldBytes(), 3 * int64_t(largest - 1));
    large[3].begin(largest, true);
    arrive(QByteArray(ClientTextIntake::kStepBytes, 'd'));
    testing::internal::CaptureStderr();
    EXPECT_FALSE(large[3].feed(*link));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "client text of 8388600 bytes dropped: clients' texts already hold 25165797 of at most 25165824 "
              "bytes\n");
    EXPECT_EQ(ClientTextIntake::heldBytes(), 3 * int64_t(largest - 1));

    ClientTextIntake ordinary;
    ordinary.begin(uint32_t(ClientTextIntake::kOrdinaryBytes), true);
    EXPECT_TRUE(pass(ordinary, QByteArray(ClientTextIntake::kOrdinaryBytes, 'e')));
    EXPECT_TRUE(ordinary.kept());
    EXPECT_EQ(int64_t(ordinary.text().size()), ClientTextIntake::kOrdinaryBytes);
}

// However many clients hold texts they do not finish, another client's ordinary text (up to 1 MiB)
// reaches the clipboard: it takes the room of the texts longest under way, each dropped with a line.
TEST_F(ClientTextIntakeTest, ClientsHoldingUnfinishedTextsCannotKeepAnOrdinaryOneOut)
{
    struct Holders {
        const char *what;
        int count;
        uint32_t length;
    };
    struct Case {
        std::vector<Holders> holders;
        int64_t ordinary;
    };
    constexpr uint32_t largest = 8388600;
    const uint32_t ordinary = uint32_t(ClientTextIntake::kOrdinaryBytes);
    const Case cases[] = {
        {{{"1 MiB texts", 32, ordinary}}, 100},
        {{{"1 MiB texts", 32, ordinary}}, ClientTextIntake::kOrdinaryBytes},
        {{{"largest texts", 3, largest}, {"1 MiB texts", 8, ordinary}}, 100},
        {{{"largest texts", 3, largest}, {"1 MiB texts", 8, ordinary}}, ClientTextIntake::kOrdinaryBytes},
    };
    for (const Case &c : cases) {
        std::vector<std::unique_ptr<ClientTextIntake>> holders;
        std::string what;
        for (const Holders &h : c.holders) {
            what += std::to_string(h.count) + " holding " + h.what + ", ";
            for (int n = 0; n < h.count; ++n) {
                holders.push_back(std::make_unique<ClientTextIntake>());
                holders.back()->begin(h.length, true);
                testing::internal::CaptureStderr();
                EXPECT_FALSE(pass(*holders.back(), QByteArray(h.length - 1, 'h')));
                testing::internal::GetCapturedStderr();
            }
        }
        SCOPED_TRACE(what + "a text of " + std::to_string(c.ordinary) + " bytes");
        ASSERT_GT(ClientTextIntake::heldBytes() + c.ordinary, ClientTextIntake::kMostHeldBytes)
            << "the holders leave no room";

        ClientTextIntake intake;
        intake.begin(uint32_t(c.ordinary), true);
        testing::internal::CaptureStderr();
        EXPECT_TRUE(pass(intake, QByteArray(c.ordinary, 'o')));
        const std::string err = testing::internal::GetCapturedStderr();
        ASSERT_TRUE(intake.kept()) << err;
        EXPECT_EQ(intake.text(), std::string(size_t(c.ordinary), 'o'));
        EXPECT_NE(err.find("bytes made room for another client's text\n"), std::string::npos) << err;
        EXPECT_LE(ClientTextIntake::heldBytes(), ClientTextIntake::kMostHeldBytes);
        EXPECT_FALSE(holders.front()->kept()) << "the text longest under way goes first";
        intake.reset();
        holders.clear();
        EXPECT_EQ(ClientTextIntake::heldBytes(), 0);
    }
}

// The newest text is the one whose last byte was read last, not the one begun last nor the larger:
// a large text begun first and completed after a small one is newer than it.
TEST_F(ClientTextIntakeTest, TextsStandInTheOrderTheirLastBytesWereRead)
{
    ClientTextIntake large(ManualClock::now), small(ManualClock::now);
    large.begin(200000, true);
    EXPECT_FALSE(pass(large, QByteArray(199999, 'l')));
    small.begin(100, true);
    EXPECT_TRUE(pass(small, QByteArray(100, 's')));
    EXPECT_TRUE(pass(large, QByteArray(1, 'l')));
    EXPECT_GT(large.arrival(), small.arrival());
}

TEST_F(ClientTextIntakeTest, ATakenTextIsTheReceiversAndHoldsNothingHere)
{
    ClientTextIntake intake(ManualClock::now);
    intake.begin(3000, true);
    arrive(QByteArray(3000, 'a'));
    ASSERT_TRUE(intake.feed(*link));
    ASSERT_TRUE(intake.kept());
    const std::string text = intake.takeText();
    EXPECT_EQ(text, std::string(3000, 'a'));
    EXPECT_EQ(ClientTextIntake::heldBytes(), 0) << "handed over, the text no longer counts against the budget";
    EXPECT_FALSE(intake.kept());
    EXPECT_TRUE(intake.text().empty());
    EXPECT_FALSE(intake.active());
}

// A large text is read into the buffer an earlier one left behind, as that one left it: a shorter
// text read into a longer one's buffer holds its own bytes and none of the earlier text's, and uses
// the buffer rather than a new one.
TEST_F(ClientTextIntakeTest, ALargeTextReadIntoAnEarlierOnesBufferHoldsOnlyItsOwnBytes)
{
    SpareBytes::take(SpareBytes::kLeastBytes);
    std::string earlier(3 << 20, 'e');
    const char *buffer = earlier.data();
    SpareBytes::keep(std::move(earlier));
    ClientTextIntake intake(ManualClock::now);
    const QByteArray bytes(2 << 20, 'n');
    intake.begin(uint32_t(bytes.size()), true);
    ASSERT_TRUE(pass(intake, bytes));
    const std::string text = intake.takeText();
    EXPECT_EQ(text.data(), buffer) << "the spare buffer is used";
    EXPECT_EQ(text, std::string(2 << 20, 'n'));
}

} // namespace

// A text is hashed while it arrives, in pieces of whatever size the link holds, and hashes as the same
// text at hand whole: a text sent again is known by it whatever pieces it came in, and a text that
// differs in one byte of one block is not.
TEST_F(ClientTextIntakeTest, ATextHashesAsItsBytesWholeWhateverPiecesTheyArriveIn)
{
    QByteArray bytes;
    for (int i = 0; bytes.size() < 3 * qsizetype(ClientTextHash::kBlockBytes) + 100; ++i)
        bytes += QByteArray::number(i) + ' ';
    const auto hashed = [&](const QByteArray &text, const std::vector<qsizetype> &pieces) {
        ClientTextIntake intake(ManualClock::now);
        intake.begin(uint32_t(text.size()), true);
        qsizetype at = 0;
        bool complete = false;
        for (const qsizetype piece : pieces) {
            arrive(text.mid(at, piece));
            at += piece;
            complete = intake.feed(*link);
        }
        arrive(text.mid(at));
        complete = intake.feed(*link) || complete;
        EXPECT_TRUE(complete);
        return intake.hash();
    };
    const size_t whole = ClientTextHash::of(bytes.constData(), size_t(bytes.size()));
    EXPECT_EQ(hashed(bytes, {}), whole);
    EXPECT_EQ(hashed(bytes, {1000, 70000, 60000, 1}), whole);
    QByteArray changed = bytes;
    changed[qsizetype(ClientTextHash::kBlockBytes) + 5] = '#';
    EXPECT_NE(hashed(changed, {70000}), whole);
}
