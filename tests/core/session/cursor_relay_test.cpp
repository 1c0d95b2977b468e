/*
 * Checks three things sent to or received from a client: pointer positions scaled to the resize
 * target, the drawn crosshair shape with its mask, and clipboard text as bytes on the wire. The
 * code under test reads the process-wide server configuration, so the pointer and clipboard tests
 * set it first and have a guard put it back. The crosshair test takes all its inputs as arguments
 * and needs no such guard.
 */
#include "server/base/Crosshair.h"
#include "server/base/ServerConfig.h"
#include "server/core/session/Clip.h"
#include "server/core/session/Server.h"
#include "tests/core/support/RecordingBuffer.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace Vymora;
using Vymora::Test::RecordingBuffer;

namespace {

// Copies the whole configuration on entry and writes it back when the scope ends, which also
// covers a test that returns early on a failed ASSERT.
struct ConfigGuard {
    ConfigGuard() : saved(serverConfig()) {}
    ~ConfigGuard() { serverConfig() = saved; }
    ServerConfig saved;
};

uint32_t pixelAt(const Image &image, int32_t x, int32_t y)
{
    uint32_t v = 0;
    // Copying the four bytes avoids reading a uint32_t through a byte pointer that may not be
    // aligned for it.
    std::memcpy(&v, image.row(y) + size_t(x) * 4, 4);
    return v;
}

bool maskBit(const std::vector<uint8_t> &mask, int32_t width, int32_t x, int32_t y)
{
    // Rows are padded to whole bytes and the leftmost pixel is the highest bit. A 27-pixel row
    // takes 4 bytes, so pixel (9, 1) is bit 0x40 of byte 5.
    return mask[size_t(y) * size_t((width + 7) / 8) + size_t(x / 8)] & (0x80 >> (x % 8));
}

} // namespace

TEST(PointerMapping, FollowsHowTheCaptureFitsTheResizeTarget)
{
    ConfigGuard guard;
    serverConfig().resize.store({1584, 1184});
    struct Case {
        int32_t sourceW, sourceH, x, y, mappedX, mappedY;
    } cases[] = {
        {1584, 1184, 700, 300, 700, 300},  // the target's own size
        {792, 592, 100, 50, 200, 100},     // half the target: doubled
        {1600, 1200, 800, 600, 792, 592},  // a little larger: cropped around the centre
        {1920, 1080, 0, 0, 0, 147},        // letterboxed, s = 0.825, top margin 146.5
        {1920, 1080, 1919, 1079, 1583, 1037},
        {1616, 1216, 1615, 1215, 1583, 1183}, // 32 larger still crops, kept inside the target
    };
    // In the last case the crop removes 16 pixels per side, so 1615 becomes 1599 and is then held
    // at 1583, the last column of the target. In the letterboxed case 1079 * 0.825 + 146.5 =
    // 1036.675 rounds to 1037.
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.sourceW << "x" << c.sourceH << " (" << c.x << "," << c.y << ")");
        int32_t x = c.x, y = c.y;
        Server::mapPointerToClient(x, y, c.sourceW, c.sourceH);
        EXPECT_EQ(x, c.mappedX);
        EXPECT_EQ(y, c.mappedY);
    }
    int32_t x = 5, y = 6;
    Server::mapPointerToClient(x, y, 0, 0);
    // Packs both coordinates into one number: 5 * 100 + 6 shows that neither moved.
    EXPECT_EQ(x * 100 + y, 506) << "an unknown source size maps nothing";
    serverConfig().resize.store({0, 0});
    Server::mapPointerToClient(x, y, 800, 600);
    EXPECT_EQ(x * 100 + y, 506) << "no resize target";
}

TEST(Crosshair, Box25Border1IsA27PixelPlusThreePixelsThick)
{
    Image image;
    std::vector<uint8_t> mask;
    int32_t hotX = 0, hotY = 0;
    buildCrosshairShape(25, 1, 1.0, image, mask, hotX, hotY);
    ASSERT_EQ(image.width, 27);
    ASSERT_EQ(image.height, 27);
    EXPECT_EQ(hotX, 13);
    EXPECT_EQ(hotY, 13);
    // 27 bits need 4 bytes per row, the last 5 bits being padding.
    ASSERT_EQ(mask.size(), size_t(27 * 4));
    int shown = 0, core = 0;
    for (int32_t y = 0; y < 27; ++y) {
        for (int32_t x = 0; x < 27; ++x) {
            const uint32_t p = pixelAt(image, x, y);
            EXPECT_EQ(maskBit(mask, 27, x, y), p != 0) << x << "," << y;
            shown += p != 0;
            core += p == 0xFF000000u;
        }
    }
    // The two bars cross in a 3 x 3 block that would otherwise be counted twice, giving 141.
    EXPECT_EQ(shown, 25 * 3 + 25 * 3 - 9) << "two arms of 12 pixels each side, three thick";
    EXPECT_EQ(core, 23 + 23 - 1) << "a one-pixel black plus inside a white edge";
    EXPECT_EQ(pixelAt(image, 13, 13), 0xFF000000u);
    EXPECT_EQ(pixelAt(image, 14, 14), 0xFFFFFFFFu) << "inner corners belong to the edge";
    EXPECT_EQ(pixelAt(image, 25, 13), 0xFFFFFFFFu);
    EXPECT_EQ(pixelAt(image, 26, 13), 0u);
    EXPECT_EQ(pixelAt(image, 13, 1), 0xFFFFFFFFu);

    buildCrosshairShape(25, 1, 2.0, image, mask, hotX, hotY);
    // The scaled width is 2 * 25 + 2, not twice the earlier 27.
    EXPECT_EQ(image.width, 52);
    EXPECT_EQ(hotX, 26);
}

TEST(ClipText, CutTextIsLatin1ForStandardClientsAndUtf8InTheOwnProtocol)
{
    ConfigGuard guard;
    const QString text = QStringLiteral("caf\u00e9 \u20ac\U0001F600");
    struct Case {
        bool own;
        QByteArray bytes;
    } cases[] = {
        {false, QByteArray("caf\xe9 ??")},
        {true, QStringLiteral("caf\u00e9 \u20ac\U0001F600").toUtf8()},
    };
    // The standard form is 7 bytes, since the euro sign and the emoji each shrink to one question
    // mark, although the emoji is two QChars. UTF-8 needs 3 + 2 + 1 + 3 + 4 = 13.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.own);
        serverConfig().ownProtocol = c.own;
        RecordingBuffer out(c.own);
        Clip clip(&out);
        emit clip.onSend(text);
        const uint32_t n = uint32_t(c.bytes.size());
        std::vector<uint8_t> expected = {3, 0, 0, 0};
        // The length is least significant byte first in the own protocol and most significant
        // first otherwise: 13 gives 13, 0, 0, 0 while 7 gives 0, 0, 0, 7.
        for (int i = 0; i < 4; ++i)
            expected.push_back(uint8_t(n >> (8 * (c.own ? i : 3 - i))));
        expected.insert(expected.end(), c.bytes.begin(), c.bytes.end());
        EXPECT_EQ(out.bytes, expected);
        // Decoding depends on the same setting. The Latin-1 round trip cannot bring back the
        // replaced characters, so the expected text keeps the question marks.
        EXPECT_EQ(Clip::decodeText(c.bytes), c.own ? text : QStringLiteral("caf\u00e9 ??"));
    }
    serverConfig().ownProtocol = true;
    EXPECT_EQ(Clip::encodeText(QStringLiteral("\u00e9")).size(), 2);
    RecordingBuffer out;
    Clip clip(&out);
    emit clip.onSend(QString());
    EXPECT_EQ(out.bytes, (std::vector<uint8_t>{3, 0, 0, 0, 0, 0, 0, 0})) << "an empty text has length 0";
}
