/*
 * Tests how an encoder is chosen for a client. The set decides which encoding numbers work under
 * the client's pixel format and keeps one encoder per selected number, and the preferences read a
 * client's list against that set. A change of pixel format is carried to the encoders already made
 * and to the colour translator they share, and it may rule out a number that worked before.
 * Numbers that cannot be served end in Raw, silently through select and with a line on stderr
 * through create.
 */
#include "server/base/RfbNumbers.h"
#include "server/encoders/ClientEncodingPrefs.h"
#include "server/encoders/EncoderSet.h"
#include "tests/core/support/RecordingBuffer.h"
#include "tests/encoders/support/TestFormats.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Vymora;
using namespace Vymora::Test;
using namespace Vymora::Encoding;

namespace {

// Red is the only channel with a non-zero maximum, which is what makes the gray tile encodings
// usable.
PixelFormat grayFormat()
{
    return makeFormat(8, 8, false, 255, 0, 0, 0, 0, 0);
}

} // namespace

TEST(EncoderSet, UsableEncodingsFollowTheClientFormat)
{
    RecordingBuffer out;
    EncoderSet set(&out, nativePixelFormat());
    for (int32_t n : {Raw, CoRRE, Hextile, Zlib, ZlibHex, ZRLE, Jpeg})
        EXPECT_TRUE(set.isUsable(n)) << n;
    // The casts give the braced list a single element type, which the range-for needs to deduce
    // it; the constants would not match the plain literals 2 and 7.
    for (int32_t n : {int32_t(CopyRect), 2, 7, int32_t(JpegAlias), int32_t(GraySolid), int32_t(GrayJpeg),
                      int32_t(RichCursor)})
        EXPECT_FALSE(set.isUsable(n)) << n;
    // Usability is judged anew after each format change: 16 bits per pixel rule out JPEG, and the
    // 8-bit red-only format admits gray tiles but still no JPEG.
    set.setPixelFormat(rgb565(false));
    EXPECT_FALSE(set.isUsable(Jpeg));
    set.setPixelFormat(grayFormat());
    EXPECT_TRUE(set.isUsable(GraySolid));
    EXPECT_FALSE(set.isUsable(Jpeg));
}

TEST(EncoderSet, EncodersAreKeptPerNumberForTheSession)
{
    RecordingBuffer out;
    EncoderSet set(&out, nativePixelFormat());
    EXPECT_EQ(set.current(), nullptr);
    Encoder *corre = set.select(CoRRE);
    EXPECT_EQ(corre->encodingType(), CoRRE);
    EXPECT_EQ(set.select(Raw)->encodingType(), Raw);
    // Going back to CoRRE after Raw must hand out the same object, not a fresh one of the same
    // type.
    EXPECT_EQ(set.select(CoRRE), corre);
    EXPECT_EQ(set.current(), corre);

    // Unusable numbers give Raw, silently.
    testing::internal::CaptureStderr();
    // Raw was already made by the select above, so the result does not depend on which argument is
    // evaluated first.
    EXPECT_EQ(set.select(99), set.find(Raw));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

    EXPECT_EQ(set.select(CoRRE), corre);
    // CoRRE is current at this point, so the drop has to clear current as well; otherwise it would
    // still name an encoder the set no longer keeps. The next select makes a new one.
    set.drop(CoRRE);
    EXPECT_EQ(set.current(), nullptr);
    EXPECT_EQ(set.find(CoRRE), nullptr);
    EXPECT_EQ(set.select(CoRRE)->encodingType(), CoRRE);
    // No encoder was ever made for this number, and the call must simply return.
    set.drop(123);
}

TEST(EncoderSet, FactoryFallsBackToRawWithALine)
{
    RecordingBuffer out;
    EncoderSet set(&out, nativePixelFormat());
    testing::internal::CaptureStderr();
    std::unique_ptr<Encoder> encoder = set.create(7);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "unknown encoding type: 7, falling back to raw\n");
    EXPECT_EQ(encoder->encodingType(), Raw);
    // The encoder refers to the set's own translator by pointer, so it must not outlive the set,
    // although the caller owns it.
    EXPECT_EQ(encoder->sharedColor(), &set.sharedColor());
}

// The client-encodings line names the preferred encoding from the set's own kinds: a name stands only
// for an encoding the set makes, and a number it cannot make (a pseudo-encoding) has none.
TEST(EncoderSet, LoggedNamesComeFromTheKindsTheSetMakes)
{
    struct Case {
        int32_t number;
        const char *name;
    };
    const Case cases[] = {{CoRRE, "CoRRE"}, {Hextile, "hextile"}, {ZRLE, "ZRLE"}, {Jpeg, "JPG"},
                          {Raw, ""},        {Zlib, ""},           {CopyRect, ""}, {NamedTile, ""},
                          {UpdateMark, ""}, {7, ""}};
    RecordingBuffer out;
    EncoderSet set(&out, nativePixelFormat());
    for (const Case &c : cases) {
        EXPECT_STREQ(EncoderSet::name(c.number), c.name) << c.number;
        // The rule holds in one direction only: Raw and Zlib are made by the set and still have an
        // empty name. Where there is a name, comparing the type catches a silent fall back to Raw.
        if (*c.name != '\0') {
            EXPECT_EQ(set.create(c.number)->encodingType(), c.number) << c.name;
        }
    }
}

TEST(EncoderSet, PixelFormatReachesEveryEncoderAndTheSharedColour)
{
    RecordingBuffer out;
    EncoderSet set(&out, nativePixelFormat());
    Encoder *raw = set.select(Raw);
    Encoder *corre = set.select(CoRRE);
    // The shared translator is set up for the old format first.
    const Image src = solidImage(1, 1, 200, 200, 200);
    // Without this first conversion the translator would have nothing from the old format to get
    // rid of, and the check below would prove little.
    ASSERT_TRUE(raw->encodeRect(Rect{0, 0, 1, 1}, &src));
    set.setPixelFormat(rgb565(true));
    EXPECT_EQ(raw->clientFormat(), rgb565(true));
    EXPECT_EQ(corre->clientFormat(), rgb565(true));
    EXPECT_EQ(set.sharedColor().client, rgb565(true));
    // Its next conversion gives the new format.
    out.bytes.clear();
    ASSERT_TRUE(raw->encodeRect(Rect{0, 0, 1, 1}, &src));
    // 200 of 255 scales to 24 of 31 for red and blue and to 49 of 63 for green. 24 << 11 | 49 << 5
    // | 24 is 0xC638, sent high byte first.
    EXPECT_EQ(out.bytes, (std::vector<uint8_t>{0xC6, 0x38}));
    // A number chosen under 32 bits that the new format rules out gives Raw.
    EXPECT_EQ(set.select(Jpeg), raw);
}

TEST(ClientEncodingPrefs, PreferredEncodingAndQualityLevel)
{
    // stored: the JPEG quality the set holds once a listed level is stored as the session does
    // (level x 8 + 25); 75 until one is.
    struct Case {
        const char *name;
        PixelFormat format;
        std::vector<int32_t> list;
        int32_t preferred;
        // -1 means that the list holds no quality level.
        int32_t quality;
        int32_t stored;
    };
    // Preferred is the first usable number, or Raw if there is none, while for the quality the
    // last level wins: levels 2 and then 7 leave 7, stored as 7 x 8 + 25 = 81. The numbers just
    // outside the quality range count as neither a level nor an encoding.
    const Case cases[] = {
        {"first usable wins", nativePixelFormat(), {ZRLE, Hextile, Raw}, ZRLE, -1, 75},
        {"JPEG skipped under 16 bits", rgb565(false), {Jpeg, ZRLE, Hextile}, ZRLE, -1, 75},
        {"JPEG under 32 bits", nativePixelFormat(), {Jpeg, ZRLE}, Jpeg, -1, 75},
        {"gray tiles under a red-only format", grayFormat(), {GraySolid, ZRLE}, GraySolid, -1, 75},
        {"gray tiles skipped under 32 bits", nativePixelFormat(), {GraySolid, ZRLE}, ZRLE, -1, 75},
        {"a later quality level overrides", nativePixelFormat(), {QualityLowest + 2, Zlib, QualityLowest + 7}, Zlib, 7, 81},
        {"duplicates", nativePixelFormat(), {Hextile, Hextile, QualityHighest, ZRLE, QualityHighest, Hextile},
         Hextile, 9, 97},
        {"only pseudo-encodings", nativePixelFormat(), {RichCursor, CursorWithAlpha, QualityLowest + 6, UpdateMark}, Raw, 6, 73},
        {"quality range edges", nativePixelFormat(), {QualityLowest - 1, QualityHighest + 1, CoRRE}, CoRRE, -1, 75},
        {"nothing listed", nativePixelFormat(), {}, Raw, -1, 75},
    };
    for (const Case &c : cases) {
        RecordingBuffer out;
        EncoderSet set(&out, c.format);
        ClientEncodingPrefs prefs;
        prefs.parse({99, CopyRect}, set); // leftovers of an earlier list must not survive
        prefs.parse(c.list, set);
        EXPECT_EQ(prefs.preferred(), c.preferred) << c.name;
        EXPECT_EQ(prefs.qualityLevel(), c.quality) << c.name;
        EXPECT_EQ(prefs.qualityLevelOr(5), c.quality == -1 ? 5 : c.quality) << c.name;
        // Without a level the setter is not called, so the set keeps its initial 75.
        if (prefs.qualityLevel() >= 0)
            set.setJpegQuality(prefs.qualityLevel() * 8 + 25);
        EXPECT_EQ(set.jpegQuality(), c.stored) << c.name;
    }
}
