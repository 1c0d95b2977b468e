/*
 * Encodes rectangles of a generated picture with the JPEG encoder under various options, pixel
 * formats and link protocols, and inspects what lands in a recording buffer. The header gives
 * size, component count, quality and sampling factors. Since JPEG is lossy, pixels are judged by
 * decoding: the error against the source colours may exceed that of a reference encoding with the
 * same settings only by a small margin. Options go into the shared configuration through a guard
 * before the encoder is built. The last tests cover refused rectangles and how an encoder set
 * creates and updates its JPEG encoder.
 */
#include "server/encoders/Color.h"
#include "server/encoders/EncoderSet.h"
#include "server/encoders/HyperJPGEncoder.h"
#include "server/encoders/JPGEncoder.h"
#include "tests/encoders/support/ConfigGuard.h"
#include "tests/encoders/support/JpegInspect.h"
#include "tests/core/support/RecordingBuffer.h"
#include "tests/encoders/support/TestFormats.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Vymora;
using namespace Vymora::Test;

namespace {

// Resumes the search one character after each hit, so overlapping matches count too: "aa" is found
// twice in "aaa". No match gives 0.
size_t countOf(const std::string &text, const std::string &word)
{
    size_t n = 0;
    for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1))
        ++n;
    return n;
}

struct SamplingCase {
    const char *name;
    int threshold; // -s: -1 absent, 0 alone, else the number
    bool use420;   // -s with "!"
    bool grayPartial; // -g r
    int quality;
    int width, height;
    // Sampling factors as read from the header: 1,1 is full chroma (4:4:4), 2,1 halves it
    // horizontally (4:2:2), and 2,2 halves it in both directions (4:2:0).
    int wantQuality, wantH, wantV;
};

TEST(JPGEncoder, QualityAndChromaSubsamplingFollowTheOptions)
{
    // The rows sit on both sides of each boundary. With threshold 80, quality 75 subsamples but 80
    // does not, so the threshold itself already counts as high quality. A 63x64 rect is raised
    // from 75 to 90 while 64x64 keeps 75, and a 40x40 rect at 95 shows that the raise never lowers
    // a quality.
    const SamplingCase cases[] = {
        {"no -s codes 4:4:4", -1, false, false, 75, 256, 256, 75, 1, 1},
        {"-s alone", 0, false, false, 75, 256, 256, 75, 2, 1},
        {"-s !", 0, true, false, 75, 256, 256, 75, 2, 2},
        {"threshold 80, quality 75", 80, false, false, 75, 256, 256, 75, 2, 1},
        {"threshold 80, quality 80", 80, false, false, 80, 256, 256, 80, 1, 1},
        {"threshold 80, quality 85", 80, false, false, 85, 256, 256, 85, 1, 1},
        {"small rect: quality 90, never subsampled", 0, false, false, 75, 63, 64, 90, 1, 1},
        {"64x64 keeps its quality", 0, false, false, 75, 64, 64, 75, 2, 1},
        {"high quality stays", 0, false, false, 95, 40, 40, 95, 1, 1},
        {"partial gray mode: colour, 4:4:4", 0, false, true, 75, 128, 128, 75, 1, 1},
    };
    // Large enough for the biggest case at its offset: 17 + 256 = 273 columns and 9 + 256 = 265
    // rows.
    const Image frame = patternImage(300, 280);
    for (const SamplingCase &c : cases) {
        SCOPED_TRACE(c.name);
        ConfigGuard config;
        config->chromaThreshold = c.threshold;
        config->chroma420 = c.use420;
        config->grayMode = c.grayPartial;
        config->grayRed = c.grayPartial;
        RecordingBuffer out;
        JPGEncoder encoder(&out, nativePixelFormat(), c.quality);
        // The offset is away from the origin so that an encoder reading from the frame's first
        // pixel would code the wrong area and fail the error check below.
        const Rect rect = Rect::fromXywh(17, 9, c.width, c.height);
        ASSERT_TRUE(encoder.encodeRect(rect, &frame));
        const JpegHeader header = readJpegHeader(out.bytes);
        ASSERT_TRUE(header.ok);
        EXPECT_EQ(header.width, c.width);
        EXPECT_EQ(header.height, c.height);
        EXPECT_EQ(header.components, 3);
        EXPECT_EQ(header.quality, c.wantQuality);
        EXPECT_EQ(header.hSamp, c.wantH);
        EXPECT_EQ(header.vSamp, c.wantV);

        const std::vector<uint8_t> rgb = rgbTriples(frame, rect);
        // The reference uses the expected quality and sampling, not the requested ones, so a small
        // rect is compared with a quality 90 encoding.
        const std::vector<uint8_t> reference = libraryJpeg(rgb, c.width, c.height, 3, c.wantQuality, c.wantH, c.wantV);
        const double ours = decodedError(out.bytes, rgb);
        const double library = decodedError(reference, rgb);
        EXPECT_LE(ours, library + 0.01) << "ours " << ours << ", library " << library;
    }
}

struct GrayCase {
    const char *name;
    bool ownProtocol;
    bool fullGray;
    PixelFormat client;
    int components;
};

TEST(JPGEncoder, GrayCodingAndTheLengthPrefixBelongToTheOwnProtocol)
{
    // Green and blue have a maximum of 0, so such a client can show nothing but red. Over the own
    // protocol that alone is enough for a one-component JPEG, without gray mode.
    const PixelFormat redOnly32 = makeFormat(32, 24, false, 255, 0, 0, 16, 0, 0);
    const GrayCase cases[] = {
        {"plain colour", false, false, nativePixelFormat(), 3},
        {"plain colour, own protocol", true, false, nativePixelFormat(), 3},
        {"full gray, own protocol: one component", true, true, nativePixelFormat(), 1},
        {"full gray without it: colour 4:4:4", false, true, nativePixelFormat(), 3},
        {"red-only client, own protocol: one component", true, false, redOnly32, 1},
    };
    const Image frame = patternImage(120, 90);
    const Rect rect = Rect::fromXywh(3, 5, 100, 80);
    const std::vector<uint8_t> rgb = rgbTriples(frame, rect);
    for (const GrayCase &c : cases) {
        SCOPED_TRACE(c.name);
        ConfigGuard config;
        config->ownProtocol = c.ownProtocol;
        // At quality 70 this makes plain colour come out as 2x1, so the 1x1 expected in gray mode
        // can only come from the gray mode itself.
        config->chromaThreshold = 0;
        config->grayMode = config->grayRed = config->grayGreen = config->grayBlue = c.fullGray;
        // The own protocol is paired with a little-endian buffer, which is why the length below is
        // read lowest byte first.
        RecordingBuffer out(c.ownProtocol);
        JPGEncoder encoder(&out, c.client, 70);
        ASSERT_TRUE(encoder.encodeRect(rect, &frame));

        std::vector<uint8_t> jpeg = out.bytes;
        if (c.ownProtocol) {
            ASSERT_GE(jpeg.size(), 4u);
            // Bytes 0x10 0x27 0 0 give 0x2710, that is 10000.
            const uint32_t length = uint32_t(jpeg[0]) | uint32_t(jpeg[1]) << 8 | uint32_t(jpeg[2]) << 16
                                    | uint32_t(jpeg[3]) << 24;
            // The prefix is removed before the comparison because the length counts only the JPEG
            // data, not its own four bytes.
            jpeg.erase(jpeg.begin(), jpeg.begin() + 4);
            EXPECT_EQ(length, jpeg.size());
        }
        ASSERT_GE(jpeg.size(), 2u);
        EXPECT_EQ(jpeg[0], 0xFF) << "a JPEG starts right away";
        EXPECT_EQ(jpeg[1], 0xD8);
        const JpegHeader header = readJpegHeader(jpeg);
        EXPECT_EQ(header.components, c.components);
        // Gray mode of any kind keeps full chroma; otherwise -s subsamples.
        const int hSamp = c.fullGray || c.components == 1 ? 1 : 2;
        EXPECT_EQ(header.hSamp, hSamp);
        EXPECT_EQ(header.quality, 70);
        // The reference has the same number of components. A gray JPEG is far from the coloured
        // source in any case, so only the difference from an equally gray reference says anything.
        EXPECT_LE(decodedError(jpeg, rgb),
                  libraryError(rgb, rect.width(), rect.height(), c.components, 70, hSamp, 1) + 0.01);
    }
}

// Colour filters make the update path hand the JPEG encoders a frame already in the client format; a
// frame that is neither BGRX nor RGBX takes the generic sampler.
struct SlowFrameCase {
    const char *name;
    PixelFormat format;
};

TEST(JPGEncoder, FramesWithoutFastPathKeepTheirColours)
{
    const SlowFrameCase cases[] = {
        {"32-bit big-endian", depth24BigEndian()},
        {"32-bit big-endian, red low", makeFormat(32, 24, true, 255, 255, 255, 0, 8, 16)},
        {"24-bit", makeFormat(24, 24, false, 255, 255, 255, 16, 8, 0)},
        {"32-bit, 10 bits per channel", makeFormat(32, 30, false, 1023, 1023, 1023, 20, 10, 0)},
    };
    const Image frame = patternImage(80, 70);
    const Rect rect = Rect::fromXywh(4, 6, 72, 60);
    // Taken from the frame before conversion, so channels swapped or misread on the way to the
    // client format and through the sampler show up as error.
    const std::vector<uint8_t> rgb = rgbTriples(frame, rect);
    const std::vector<uint8_t> reference = libraryJpeg(rgb, rect.width(), rect.height(), 3, 85, 1, 1);
    const double library = decodedError(reference, rgb);
    for (const SlowFrameCase &c : cases) {
        SCOPED_TRACE(c.name);
        Color color;
        // The client format comes first, the format of the source frame second.
        color.setFormats(c.format, nativePixelFormat());
        const Image &converted = color.convert(rect, frame);
        ConfigGuard config;
        config->chromaThreshold = 0; // the generic path is always 4:4:4
        RecordingBuffer out;
        JPGEncoder encoder(&out, c.format, 85);
        testing::internal::CaptureStderr();
        ASSERT_TRUE(encoder.encodeRect(rect, &converted));
        const std::string first = testing::internal::GetCapturedStderr();
        // Zero is accepted as well as one: an earlier case or test in the same process may already
        // have used up the notice.
        EXPECT_LE(countOf(first, "[enc] jpg rgb: no fast path for this frame - "), 1u) << first;
        const JpegHeader header = readJpegHeader(out.bytes);
        EXPECT_EQ(header.hSamp, 1);
        // Channel rounding in the conversion costs a little on 10-bit channels.
        EXPECT_LE(decodedError(out.bytes, rgb), library + 0.6);

        // The notice is printed once per process, not once per rectangle.
        testing::internal::CaptureStderr();
        // Whoever printed the notice, it has been used up by now, so this second rectangle must be
        // silent.
        ASSERT_TRUE(encoder.encodeRect(rect, &converted));
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    }
}

TEST(JPGEncoder, NoticeNamesTheFrameFormat)
{
    ConfigGuard config;
    config->ownProtocol = true;
    // Full gray together with the own protocol leads to one-component coding, which has a notice
    // of its own, separate from the one for colour.
    config->grayMode = config->grayRed = config->grayGreen = config->grayBlue = true;
    const Image frame = patternImage(70, 70);
    Color color;
    color.setFormats(depth24BigEndian(), nativePixelFormat());
    const Image &converted = color.convert({0, 0, 70, 70}, frame);
    RecordingBuffer out(true);
    JPGEncoder encoder(&out, depth24BigEndian(), 75);
    testing::internal::CaptureStderr();
    ASSERT_TRUE(encoder.encodeRect({0, 0, 70, 70}, &converted));
    const std::string notice = testing::internal::GetCapturedStderr();
    // Printed only by the first gray rect on a slow frame in this process.
    if (!notice.empty()) {
        EXPECT_EQ(notice,
                  "[enc] jpg grey: no fast path for this frame - 32bpp max(255,255,255) shift(16,8,0) big-endian\n");
    }
    // Skips the four-byte length that the own protocol puts before the JPEG.
    std::vector<uint8_t> jpeg(out.bytes.begin() + 4, out.bytes.end());
    EXPECT_EQ(readJpegHeader(jpeg).components, 1);
    const std::vector<uint8_t> rgb = rgbTriples(frame, {0, 0, 70, 70});
    // 70x70 is above the small-rect boundary, so the reference uses the requested quality 75
    // rather than 90.
    EXPECT_LE(decodedError(jpeg, rgb), libraryError(rgb, 70, 70, 1, 75, 1, 1) + 0.01);
}

TEST(JPGEncoder, FailuresWriteNothingAndLeaveTheEncoderUsable)
{
    RecordingBuffer out;
    JPGEncoder encoder(&out, nativePixelFormat(), 75);
    Image wide;
    wide.allocate(65501, 2, nativePixelFormat());
    testing::internal::CaptureStderr();
    // Rect braces read top, left, bottom, right, so this is 65501 wide and 1 high. It lies inside
    // the image; the failure comes from compression, and the message reports the size as width x
    // height.
    EXPECT_FALSE(encoder.encodeRect({0, 0, 1, 65501}, &wide));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "JPEG compression failed for rectangle 0,0 65501x1\n");
    EXPECT_TRUE(out.bytes.empty());

    Image tiny;
    tiny.allocate(8, 8, makeFormat(8, 8, false, 7, 7, 3, 0, 3, 6));
    // An 8-bit frame is refused even though the rect fits it exactly.
    EXPECT_FALSE(encoder.encodeRect({0, 0, 8, 8}, &tiny));
    // Top and bottom are both 4, so this rect is 5 wide and 0 high: an empty rect is a failure
    // here, not an empty JPEG.
    EXPECT_FALSE(encoder.encodeRect({4, 4, 4, 9}, &wide));
    EXPECT_TRUE(out.bytes.empty());

    // The same encoder must still work after three refusals. The buffer was empty until now, so
    // the header read here belongs to this 300x2 rect.
    ASSERT_TRUE(encoder.encodeRect({0, 0, 2, 300}, &wide));
    EXPECT_EQ(readJpegHeader(out.bytes).width, 300);
}

TEST(JPGEncoder, EncoderSetBuildsTheJpegEncoderAndPassesItsQuality)
{
    for (const bool hyper : {false, true}) {
        SCOPED_TRACE(hyper ? "HyperJPG on" : "HyperJPG off (-y)");
        ConfigGuard config;
        config->hyperJpg = hyper;
        RecordingBuffer out;
        EncoderSet set(&out, nativePixelFormat());
        set.setJpegQuality(40); // stored for the encoder built later
        Encoder *encoder = set.select(21);
        ASSERT_NE(encoder, nullptr);
        EXPECT_EQ(encoder->encodingType(), 21);
        EXPECT_TRUE(encoder->takesNativeImage());
        EXPECT_EQ(dynamic_cast<HyperJPGEncoder *>(encoder) != nullptr, hyper);
        // This cast must succeed in both rounds, so the Hyper encoder has to remain a subclass of
        // the plain one.
        JPGEncoder *jpeg = dynamic_cast<JPGEncoder *>(encoder);
        ASSERT_NE(jpeg, nullptr);
        EXPECT_EQ(jpeg->quality(), 40);
        // Compares addresses: the encoder must use the set's own colour converter, not an equal
        // copy.
        EXPECT_EQ(jpeg->sharedColor(), &set.sharedColor());
        // Reaches the encoder that already exists, and 120 is clamped to 100.
        set.setJpegQuality(120);
        EXPECT_EQ(jpeg->quality(), 100);
    }
}

} // namespace
