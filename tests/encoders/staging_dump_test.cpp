/*
 * Checks the debugging dumps that write gray frames, encoder models and sent rects to disk for
 * chosen updates. The settings tests feed StageSettings from a fake environment or fill it by
 * hand, then ask StagingDump which updates are due and which names are wanted. The file tests give
 * each case a temporary folder, write through StagingDump and read the files back byte by byte.
 * ModelEncoder stands in for an encoder that keeps a model, so stageUpdate can be followed from
 * the frame to the files.
 */
#include "server/base/Image.h"
#include "server/encoders/Encoder.h"
#include "server/encoders/StagingDump.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

using namespace Vymora;

namespace {

// Shared by all calls of fakeLookup, so a test replaces the whole map before reading settings.
std::map<std::string, std::string> fakeEnvironment;

const char *fakeLookup(const char *name)
{
    // Unset names give null, as getenv does. The returned pointer belongs to the map and dies when
    // its entry is replaced or cleared.
    const auto it = fakeEnvironment.find(name);
    return it == fakeEnvironment.end() ? nullptr : it->second.c_str();
}

std::vector<uint8_t> readFile(const std::string &path)
{
    // A file that cannot be opened yields an empty vector, so a comparison with expected bytes
    // fails instead of crashing.
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool exists(const std::string &path)
{
    return std::ifstream(path).good();
}

class StagingDumpTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp writes the final name over the X characters, so the pattern must be a writable
        // array and not a string literal.
        char pattern[] = "/tmp/vystageXXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
    }
    void TearDown() override { std::system(("rm -rf '" + dir + "'").c_str()); }

    StagingDump dumps(const std::string &only = std::string()) const
    {
        // Stride and range keep their defaults, which means every eighth update without an upper
        // limit.
        StageSettings s;
        s.dir = dir;
        s.only = only;
        return StagingDump(s);
    }

    std::string dir;
};

// Dumps its model through the staging dumps it was given, as a model-keeping encoder does.
class ModelEncoder : public Encoder {
public:
    explicit ModelEncoder(const StagingDump &dumps) : Encoder(nullptr, nativePixelFormat()), dumps(dumps) {}
    int32_t encodingType() const override { return 0; }
    bool encodeRect(const Rect &, const Image *) override { return true; }
    void dumpStage(const char *name, unsigned update) override
    {
        // The second dump adds a suffix to the name, so one call can show that the name filter
        // treats both files alike.
        const uint8_t plane[4] = {1, 2, 3, 4};
        dumps.dumpGray(name, update, plane, 2, 2, 2);
        dumps.dumpGray((std::string(name) + "-known").c_str(), update, plane, 2, 2, 2);
    }

private:
    // Only a reference is kept: the StagingDump must outlive the encoder.
    const StagingDump &dumps;
};

} // namespace

TEST(StageSettingsTest, ReadsTheEnvironment)
{
    struct Case {
        std::map<std::string, std::string> env;
        uint32_t stride, from, to;
    };
    // Unset values fall back to stride 8 and range 0 to 0. So do a stride of zero or less, a
    // negative start and an empty end.
    const Case cases[] = {
        {{{"VY_STAGE_DIR", "/x"}}, 8, 0, 0},
        {{{"VY_STAGE_STRIDE", "0"}}, 8, 0, 0},
        {{{"VY_STAGE_STRIDE", "-4"}}, 8, 0, 0},
        {{{"VY_STAGE_STRIDE", "3"}}, 3, 0, 0},
        {{{"VY_STAGE_FROM", "-5"}, {"VY_STAGE_TO", ""}}, 8, 0, 0},
        {{{"VY_STAGE_FROM", "10"}, {"VY_STAGE_TO", "40"}}, 8, 10, 40},
    };
    for (const Case &c : cases) {
        fakeEnvironment = c.env;
        const StageSettings s = StageSettings::fromEnvironment(fakeLookup);
        EXPECT_EQ(s.stride, c.stride);
        EXPECT_EQ(s.from, c.from);
        EXPECT_EQ(s.to, c.to);
    }
    fakeEnvironment = {{"VY_STAGE_DIR", "/stage"}, {"VY_STAGE_ONLY", "1capture"}};
    const StageSettings s = StageSettings::fromEnvironment(fakeLookup);
    EXPECT_EQ(s.dir, "/stage");
    EXPECT_EQ(s.only, "1capture");
    fakeEnvironment.clear();
    EXPECT_TRUE(StageSettings::fromEnvironment(fakeLookup).dir.empty());
}

TEST(StageSettingsTest, PicksUpdatesByRangeAndStride)
{
    struct Case {
        uint32_t stride, from, to;
        std::vector<uint32_t> due;
    };
    // Due updates are multiples of the stride counted from zero, not from the start of the range:
    // stride 5 from 6 gives 10, not 6. The end is included, and an end of 0 means no limit.
    const Case cases[] = {
        {8, 0, 0, {8, 16, 24}},
        {5, 6, 0, {10, 15, 20, 25}},
        {1, 3, 5, {3, 4, 5}},
        {4, 0, 16, {4, 8, 12, 16}},
    };
    for (const Case &c : cases) {
        StageSettings s;
        s.dir = "/x";
        s.stride = c.stride;
        s.from = c.from;
        s.to = c.to;
        const StagingDump dumps(s);
        std::vector<uint32_t> due;
        for (uint32_t n = 1; n <= 25; ++n)
            if (dumps.isDue(n))
                due.push_back(n);
        EXPECT_EQ(due, c.due) << "stride " << c.stride << " from " << c.from << " to " << c.to;
    }
}

TEST(StageSettingsTest, FiltersNamesBySubstring)
{
    struct Case {
        const char *only;
        const char *name;
        bool wanted;
    };
    // The name is looked for inside the filter, not the other way round. So "2model" passes a
    // filter that lists "2model-known", while "2model-known" does not pass "2model". An empty
    // filter lets every name through.
    const Case cases[] = {
        {"", "2model", true},        {"1capture", "", true},         {"1capture", "1capture", true},
        {"1capture", "2model", false}, {"2model", "2model-known", false}, {"1capture,2model-known", "2model", true},
    };
    for (const Case &c : cases) {
        StageSettings s;
        s.only = c.only;
        EXPECT_EQ(StagingDump(s).wanted(c.name), c.wanted) << c.only << " / " << c.name;
    }
}

TEST_F(StagingDumpTest, WritesGrayFramesWithSizeHeader)
{
    // 3 x 2 BGRX: white, pure red, pure green / pure blue, black, mid gray.
    const uint8_t pixels[] = {255, 255, 255, 0, 0, 0, 255, 0, 0, 255, 0, 0,
                              255, 0, 0, 0, 0, 0, 0, 0, 100, 100, 100, 0};
    dumps().dumpFrameGray("1capture", 7, pixels, 3, 2, 12, 4);
    // Width and height come first, as four bytes each, low byte first. Gray uses the weights 77,
    // 150 and 29 for red, green and blue over 256: pure red gives 77 * 255 / 256 = 76, green 149,
    // blue 28.
    const std::vector<uint8_t> expected = {3, 0, 0, 0, 2, 0, 0, 0, 255, 76, 149, 28, 0, 100};
    EXPECT_EQ(readFile(dir + "/000007-1capture.gray"), expected);

    // Fewer than 3 bytes per pixel: the first width bytes of each row, rows stride apart.
    const uint8_t narrow[] = {1, 2, 9, 9, 3, 4, 9, 9};
    dumps().dumpFrameGray("1capture", 1234567, narrow, 2, 2, 4, 2);
    // The number is padded to six digits but never cut, so this one keeps all seven. The 9s lie
    // past the width and are left out.
    EXPECT_EQ(readFile(dir + "/1234567-1capture.gray"), (std::vector<uint8_t>{2, 0, 0, 0, 2, 0, 0, 0, 1, 2, 3, 4}));

    // Sizes above 255 show the byte order of the header: 800 is 0x0320 and 600 is 0x0258.
    std::vector<uint8_t> large(800 * 600 * 4, 0);
    dumps().dumpFrameGray("1capture", 8, large.data(), 800, 600, 3200, 4);
    const std::vector<uint8_t> file = readFile(dir + "/000008-1capture.gray");
    ASSERT_EQ(file.size(), 8u + 800 * 600);
    EXPECT_EQ(std::vector<uint8_t>(file.begin(), file.begin() + 8),
              (std::vector<uint8_t>{0x20, 0x03, 0, 0, 0x58, 0x02, 0, 0}));
}

TEST_F(StagingDumpTest, SkipsWhatCannotBeDumped)
{
    const uint8_t rows[4] = {};
    // In turn: no plane, zero width, negative height, a name the filter rejects, and no folder
    // set. Each has its own name, so a failure tells which one was written.
    dumps().dumpGray("a", 1, nullptr, 2, 2, 2);
    dumps().dumpGray("b", 1, rows, 0, 2, 2);
    dumps().dumpGray("c", 1, rows, 2, -1, 2);
    dumps("1capture").dumpGray("d", 1, rows, 2, 2, 2);
    StagingDump(StageSettings()).dumpGray("e", 1, rows, 2, 2, 2);
    StageSettings missing;
    // With a folder that does not exist, the calls only have to return; there is no file to look
    // for.
    missing.dir = dir + "/no/such/folder";
    StagingDump(missing).dumpGray("f", 1, rows, 2, 2, 2);
    StagingDump(missing).writeRects("1sent", 1, {Rect{0, 0, 1, 1}});
    for (const char *name : {"a", "b", "c", "d", "e"})
        EXPECT_FALSE(exists(dir + "/000001-" + name + ".gray")) << name;
}

TEST_F(StagingDumpTest, StagesDueUpdatesWithFrameModelAndSentRects)
{
    Image frame;
    frame.allocate(4, 2, nativePixelFormat());
    const std::vector<Rect> sent = {Rect{0, 0, 2, 4}, Rect::fromXywh(1, 0, 2, 1)};

    for (const char *only : {"", "1capture"}) {
        // Declared before the encoder, which holds a reference to it.
        const StagingDump all = dumps(only);
        ModelEncoder encoder(all);
        // With the default stride, only updates 8 and 16 out of these sixteen may leave files.
        for (unsigned n = 1; n <= 16; ++n)
            all.stageUpdate(n, frame, &encoder, sent);

        // The filter "1capture" shuts out both model files, while the frame and the rect list are
        // still written.
        const bool models = !*only;
        for (unsigned n : {8u, 16u}) {
            char prefix[64];
            std::snprintf(prefix, sizeof(prefix), "/%06u-", n);
            EXPECT_TRUE(exists(dir + prefix + "1capture.gray"));
            EXPECT_EQ(exists(dir + prefix + "2model.gray"), models) << only;
            EXPECT_EQ(exists(dir + prefix + "2model-known.gray"), models) << only;
            const std::vector<uint8_t> rects = readFile(dir + prefix + "1sent.rects");
            // Each line gives left, top, right and bottom, so Rect{0, 0, 2, 4} reads "0 0 4 2".
            // The list ignores the name filter.
            EXPECT_EQ(std::string(rects.begin(), rects.end()), "0 0 4 2\n1 0 3 1\n");
        }
        EXPECT_FALSE(exists(dir + "/000007-1capture.gray"));
        EXPECT_FALSE(exists(dir + "/000007-1sent.rects"));
        // Clears the folder between the two filters, or the model files of the first round would
        // still be found in the second. The star stands outside the quotes so that the shell
        // expands it.
        std::system(("rm -f '" + dir + "'/*").c_str());
    }
}
