/*
 * Runs the damage audit and its log against small synthetic frames. The audit keeps a model of the
 * picture that the updates should have produced. A frame goes in with the rects sent, the rects
 * deferred, the moves and the damage still pending, and changes that none of the first three
 * account for come out as a log line. A first frame has to seed the model before a later one can
 * be judged. The fixture supplies a temporary log file, which loggedLines() reads back, and a
 * separate test has several threads share one AuditLog.
 */
#include "server/base/DamageRegion.h"
#include "server/base/MoveList.h"
#include "server/core/capture/DamageAudit.h"
#include "server/trace/AuditLog.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace Vymora;

namespace {

constexpr int32_t kSize = 64;

// A frame in which every pixel differs from its neighbours by more than the audit's tolerance.
Image patternFrame(int32_t seed)
{
    // Raising the seed by one shifts each byte by 5 modulo 251, so patternFrame(1) and
    // patternFrame(2) differ in every byte. The first pixel for seed 1 is 5, 8, 11, 14.
    Image image;
    image.allocate(kSize, kSize, nativePixelFormat());
    for (int32_t y = 0; y < kSize; ++y)
        for (int32_t x = 0; x < kSize; ++x)
            for (int32_t c = 0; c < 4; ++c)
                image.pixels[(size_t(y) * kSize + x) * 4 + c] = uint8_t((x * 7 + y * 13 + c * 3 + seed * 5) % 251);
    return image;
}

// Right and bottom are exclusive and nothing is clipped, so r must lie inside a kSize by kSize
// image.
void paint(Image &image, const Rect &r, uint8_t value)
{
    for (int32_t y = r.top; y < r.bottom; ++y)
        for (int32_t x = r.left; x < r.right; ++x)
            for (int32_t c = 0; c < 4; ++c)
                image.pixels[(size_t(y) * kSize + x) * 4 + c] = value;
}

MoveList oneMove(const Rect &destination, int32_t dx, int32_t dy)
{
    MoveList moves;
    // CopyMove lists left before top, while the Rect literals in these tests put top first, so the
    // edges are passed by name.
    moves.moves[0] = CopyMove{destination.left, destination.top, destination.right, destination.bottom, dx, dy};
    moves.count = 1;
    return moves;
}

DamageRegion regionOf(const std::vector<Rect> &rects)
{
    DamageRegion region;
    for (const Rect &r : rects)
        region.add(r);
    return region;
}

class DamageAuditTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkstemp replaces the X's in place, so the name must be a writable array. The descriptor
        // is closed because the log opens the file by name.
        char pattern[] = "/tmp/vyauditXXXXXX";
        const int fd = mkstemp(pattern);
        ASSERT_GE(fd, 0);
        close(fd);
        path = pattern;
        ASSERT_TRUE(log.open(path));
    }
    void TearDown() override { std::remove(path.c_str()); }

    // The log's lines after "enabled", each without its "t <ms> " prefix.
    std::vector<std::string> loggedLines() const
    {
        std::ifstream in(path);
        std::vector<std::string> lines;
        std::string line;
        std::getline(in, line);
        EXPECT_EQ(line, "enabled");
        while (std::getline(in, line)) {
            const size_t update = line.find(" update ");
            EXPECT_EQ(line.rfind("t ", 0), 0u) << line;
            EXPECT_NE(update, std::string::npos) << line;
            // The time differs between runs, so "t 12 update 2 leaked 1" is cut to "update 2
            // leaked 1"; the + 1 drops the space before "update".
            lines.push_back(update == std::string::npos ? line : line.substr(update + 1));
        }
        return lines;
    }

    std::string path;
    AuditLog log;
    DamageAudit audit;
};

} // namespace

TEST_F(DamageAuditTest, FirstFrameOnlyBecomesTheModel)
{
    const Image first = patternFrame(1);
    // A null image must leave the model null, so that the next real frame still counts as the
    // first.
    audit.audit(Image(), 1, {}, {}, MoveList(), DamageRegion(), log);
    EXPECT_TRUE(audit.model().isNull());
    audit.audit(first, 1, {}, {}, MoveList(), DamageRegion(), log);
    EXPECT_EQ(audit.model().pixels, first.pixels);

    // A new size starts over with that frame as the model.
    Image larger;
    larger.allocate(kSize * 2, kSize, nativePixelFormat());
    audit.audit(larger, 2, {}, {}, MoveList(), DamageRegion(), log);
    EXPECT_EQ(audit.model().width, kSize * 2);
    EXPECT_TRUE(loggedLines().empty());
}

TEST_F(DamageAuditTest, LogsChangesThatNoUpdateCarried)
{
    const Rect sentArea{0, 0, 16, 16};
    const Rect leftOut{32, 32, 48, 48};
    struct Case {
        const char *name;
        std::vector<Rect> sent, deferred;
        MoveList moves;
        std::vector<Rect> damage;
        std::string line;
    };
    // The "copied" move has offset zero and cannot bring the painted pixels into the model, yet no
    // line is expected: a move's destination counts as carried. A leak is unowned when the pending
    // damage does not cover it, as with sentArea in the last case.
    const Case cases[] = {
        {"all sent", {sentArea, leftOut}, {}, MoveList(), {}, ""},
        {"deferred", {sentArea}, {leftOut}, MoveList(), {}, ""},
        {"copied", {sentArea}, {}, oneMove(leftOut, 0, 0), {}, ""},
        {"left out, still damaged", {sentArea}, {}, MoveList(), {leftOut}, "update 2 leaked 1 unowned 0 rects 32,32,48,48"},
        {"left out and forgotten", {sentArea}, {}, MoveList(), {sentArea},
         "update 2 leaked 1 unowned 1 rects 32,32,48,48 unowned-rects 32,32,48,48"},
    };
    for (const Case &c : cases) {
        DamageAudit session;
        Image frame = patternFrame(1);
        session.audit(frame, 1, {}, {}, MoveList(), DamageRegion(), log);
        paint(frame, sentArea, 7);
        paint(frame, leftOut, 9);
        session.audit(frame, 2, c.sent, c.deferred, c.moves, regionOf(c.damage), log);
        std::vector<std::string> lines = loggedLines();
        EXPECT_EQ(lines, c.line.empty() ? std::vector<std::string>() : std::vector<std::string>{c.line}) << c.name;
        // The log keeps this file open across the cases, so its next write must land at the file's
        // current end. The header is put back because loggedLines() expects it first.
        std::ofstream(path, std::ios::trunc) << "enabled\n";
    }
}

// The order matters: for "down", sending rows 0 to 7 first and moving afterwards would copy the
// new strip into rows 8 to 15. Source and destination also overlap, so the four directions catch a
// copy that overwrites source pixels before reading them.
TEST_F(DamageAuditTest, ModelFollowsMovesThenSentRects)
{
    struct Case {
        const char *name;
        int32_t dx, dy;
        Rect fresh;
    };
    const Case cases[] = {
        {"down", 0, 8, Rect{0, 0, 8, kSize}},
        {"up", 0, -8, Rect{kSize - 8, 0, kSize, kSize}},
        {"right", 8, 0, Rect{0, 0, kSize, 8}},
        {"left", -8, 0, Rect{0, kSize - 8, kSize, kSize}},
    };
    for (const Case &c : cases) {
        DamageAudit session;
        const Image before = patternFrame(1);
        session.audit(before, 1, {}, {}, MoveList(), DamageRegion(), log);

        // The whole picture scrolls by (dx, dy); the strip it uncovers is new and sent.
        Image after = patternFrame(2);
        const Rect bounds{0, 0, kSize, kSize};
        // Clipping keeps the source inside the old picture. For "down" this gives rows 8 to 63,
        // filled from rows 0 to 55.
        const Rect destination = Rect{c.dy, c.dx, kSize + c.dy, kSize + c.dx}.intersected(bounds);
        for (int32_t y = destination.top; y < destination.bottom; ++y)
            for (int32_t x = destination.left; x < destination.right; ++x)
                for (int32_t k = 0; k < 4; ++k)
                    after.pixels[(size_t(y) * kSize + x) * 4 + k] =
                        before.pixels[(size_t(y - c.dy) * kSize + (x - c.dx)) * 4 + k];
        // Only part of the fresh strip differs from the moved picture's leftovers; send it all.
        session.audit(after, 2, {c.fresh}, {}, oneMove(destination, c.dx, c.dy), DamageRegion(), log);
        EXPECT_TRUE(session.model().pixels == after.pixels) << c.name;
    }
    // A move whose source reaches outside the picture is skipped.
    DamageAudit session;
    Image frame = patternFrame(1);
    session.audit(frame, 1, {}, {}, MoveList(), DamageRegion(), log);
    const Image unchanged = session.model();
    // With dx 8, destination columns 0 to 15 would come from columns -8 to 7. The frame itself has
    // not changed, so skipping the move leaves nothing to report.
    session.audit(frame, 2, {}, {}, oneMove(Rect{0, 0, 16, 16}, 8, 0), DamageRegion(), log);
    EXPECT_TRUE(session.model().pixels == unchanged.pixels);
    EXPECT_TRUE(loggedLines().empty());
}

TEST(AuditLogTest, WritesWholeLinesFromManyThreads)
{
    char pattern[] = "/tmp/vyauditXXXXXX";
    const int fd = mkstemp(pattern);
    ASSERT_GE(fd, 0);
    close(fd);
    {
        AuditLog log;
        ASSERT_TRUE(log.open(pattern));
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t)
            threads.emplace_back([&log, t] {
                const std::string line = "thread " + std::to_string(t) + " " + std::string(300, char('a' + t)) + "\n";
                for (int i = 0; i < 500; ++i)
                    log.write(line);
            });
        for (std::thread &t : threads)
            t.join();
    }
    // The inner scope has destroyed the log by now, so the file is read after its last write.
    std::ifstream in(pattern);
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line, "enabled");
    int count = 0;
    while (std::getline(in, line)) {
        // The digit follows the seven characters of "thread ". Rebuilding the expected line from
        // it exposes text mixed in from another thread, and the count of 4 x 500 exposes lost
        // lines.
        const int t = line[7] - '0';
        ASSERT_EQ(line, "thread " + std::to_string(t) + " " + std::string(300, char('a' + t)));
        ++count;
    }
    EXPECT_EQ(count, 2000);
    std::remove(pattern);

    AuditLog closed;
    EXPECT_FALSE(closed.open("/no/such/folder/audit.wire"));
    // Writing after a failed open must be harmless, so callers need not check isOpen() first.
    closed.write("ignored\n");
    EXPECT_FALSE(closed.isOpen());
}
