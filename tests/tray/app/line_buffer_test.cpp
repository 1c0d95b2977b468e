#include "tray/app/LineBuffer.h"

#include <gtest/gtest.h>

#include <QByteArrayList>

namespace {

constexpr qsizetype limit = 8;

// The reads in order; what was taken after each, as lines, then the count dropped.
struct Case {
    const char *name;
    QByteArrayList reads;
    QByteArrayList lines;
    int dropped;
};

void feed(LineBuffer &buffer, const QByteArrayList &reads, QByteArrayList &lines)
{
    for (const QByteArray &read : reads) {
        buffer.append(read);
        QByteArray line;
        while (buffer.nextLine(line))
            lines << line;
    }
}

TEST(LineBuffer, SplitsBoundsAndDrops)
{
    const Case cases[] = {
        {"whole lines in one read", {"a\nbb\n\nccc\n"}, {"a", "bb", "", "ccc"}, 0},
        {"a line split across reads", {"ab", "cd\ne", "f\n"}, {"abcd", "ef"}, 0},
        {"an unfinished line waits", {"abc"}, {}, 0},
        {"a line at the limit", {"12345678\n"}, {"12345678"}, 0},
        {"a whole line past the limit", {"123456789\nok\n"}, {"ok"}, 1},
        {"a line growing past the limit across reads", {"12345", "6789", "abc\nok\n"}, {"ok"}, 1},
        {"a long line's end in a later read", {"123456789012", "345", "678\nok\n"}, {"ok"}, 1},
        {"lines before and after a long one", {"a\n123456789", "0\nb\n"}, {"a", "b"}, 1},
        {"two long lines", {"123456789\n", "abcdefghijk", "\nok\n"}, {"ok"}, 2},
    };
    for (const Case &c : cases) {
        LineBuffer buffer(limit);
        QByteArrayList lines;
        feed(buffer, c.reads, lines);
        EXPECT_EQ(lines, c.lines) << c.name;
        EXPECT_EQ(buffer.takeDropped(), c.dropped) << c.name;
        EXPECT_EQ(buffer.takeDropped(), 0) << c.name;
    }
}

// Lines that begin with the long word have a bound of their own; every other line keeps the limit.
TEST(LineBuffer, LinesOfTheLongWordReachTheirOwnBound)
{
    const Case cases[] = {
        {"a long line within its bound", {"LONG 12345678901\nok\n"}, {"LONG 12345678901", "ok"}, 0},
        {"a long line growing across reads", {"LONG 1234", "5678901\n"}, {"LONG 12345678901"}, 0},
        {"a long line past its bound", {"LONG 123456789012\nok\n"}, {"ok"}, 1},
        {"a long line growing past its bound", {"LONG 1234567", "89012", "3\nok\n"}, {"ok"}, 1},
        {"another word keeps the limit", {"LONGER 12\nok\n"}, {"ok"}, 1},
        {"the word inside a line is no long line", {"x LONG 1234\nok\n"}, {"ok"}, 1},
        {"short lines around a long one", {"a\nLONG 1234567", "8\nb\n"}, {"a", "LONG 12345678", "b"}, 0},
    };
    for (const Case &c : cases) {
        LineBuffer buffer(limit, "LONG ", 16);
        QByteArrayList lines;
        feed(buffer, c.reads, lines);
        EXPECT_EQ(lines, c.lines) << c.name;
        EXPECT_EQ(buffer.takeDropped(), c.dropped) << c.name;
    }
}

TEST(LineBuffer, ClearForgetsAnUnfinishedLine)
{
    LineBuffer buffer(limit);
    QByteArrayList lines;
    feed(buffer, {"abc", "123456789012"}, lines);
    buffer.clear();
    feed(buffer, {"ok\n"}, lines);
    EXPECT_EQ(lines, QByteArrayList{"ok"});
    EXPECT_EQ(buffer.takeDropped(), 0);
}

} // namespace
