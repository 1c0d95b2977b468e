/*
 * Loads binary PPM pictures, keeps them for the life of the process and tiles them to the size a
 * benchmark needs. A benchmark enters through desktopFramesOrSkip, which asks desktopFrames for a
 * number of frames and turns a shortage into a skipped run. Files are read through loadPpm only
 * when the static list is too short. The first load error is kept beside that list, and from then
 * on every request that gets past the folder check receives an empty list and the same reason.
 */
#include "support/BenchFrames.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace Vymora {
namespace Bench {

namespace {

// Skips whitespace and '#' comments, then reads one decimal header number.
bool readHeaderNumber(FILE *f, long &value)
{
    int c = std::fgetc(f);
    while (c == '#' || c == ' ' || c == '\t' || c == '\n' || c == '\r') {
        if (c == '#') {
            // Stops at the newline or at the end of the file; EOF is no blank, so the outer loop
            // then ends too and the digit test fails.
            while (c != '\n' && c != EOF)
                c = std::fgetc(f);
        }
        c = std::fgetc(f);
    }
    if (c < '0' || c > '9')
        return false;
    value = 0;
    for (; c >= '0' && c <= '9'; c = std::fgetc(f)) {
        value = value * 10 + (c - '0');
        // Tested after each digit, so the value cannot overflow and width times height times 3
        // fits a 64-bit size_t. 1048576 passes, 1048577 does not.
        if (value > 1 << 20)
            return false;
    }
    // The single whitespace byte after the last header number is consumed here.
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

} // namespace

bool loadPpm(const std::string &path, Image &out, std::string &error)
{
    FILE *f = std::fopen(path.c_str(), "rb");
    if (!f) {
        error = "cannot open " + path;
        return false;
    }
    long width = 0, height = 0, maxval = 0;
    // The order of the tests is the order of the file's fields; once maxval is read, the file
    // stands at the first pixel byte.
    const bool header = std::fgetc(f) == 'P' && std::fgetc(f) == '6' && readHeaderNumber(f, width)
        && readHeaderNumber(f, height) && readHeaderNumber(f, maxval) && maxval == 255 && width > 0
        && height > 0;
    if (!header) {
        std::fclose(f);
        error = path + " is not a binary 8-bit PPM (P6)";
        return false;
    }
    std::vector<uint8_t> rgb(size_t(width) * size_t(height) * 3);
    const bool complete = std::fread(rgb.data(), 1, rgb.size(), f) == rgb.size();
    std::fclose(f);
    if (!complete) {
        error = path + " is shorter than its header says";
        return false;
    }
    out.allocate(int32_t(width), int32_t(height), nativePixelFormat());
    uint8_t *p = out.pixels.data();
    // PPM stores red first, the image blue first: 10 20 30 becomes 30 20 10 0. The single running
    // index relies on rows lying back to back without padding.
    for (size_t i = 0, n = size_t(width) * size_t(height); i < n; ++i) {
        p[4 * i + 0] = rgb[3 * i + 2];
        p[4 * i + 1] = rgb[3 * i + 1];
        p[4 * i + 2] = rgb[3 * i + 0];
        p[4 * i + 3] = 0;
    }
    return true;
}

const std::vector<Image> &desktopFrames(int count, std::string &error)
{
    static std::vector<Image> frames;
    static std::string loadError;
    const char *folder = std::getenv("VY_BENCH_FRAMES");
    if (!folder || !*folder) {
        error = "VY_BENCH_FRAMES is not set: run scripts/bench.sh, which makes the desktop frames and sets it";
        static const std::vector<Image> none;
        return none;
    }
    // Reads only what is missing: with one frame held and count 3, it loads frame001 and frame002.
    // Growing the vector may move its images, so callers should not keep pointers to single frames
    // across calls.
    while (loadError.empty() && int(frames.size()) < count) {
        char name[32];
        std::snprintf(name, sizeof name, "/frame%03d.ppm", int(frames.size()));
        Image image;
        if (loadPpm(std::string(folder) + name, image, loadError))
            frames.push_back(std::move(image));
    }
    error = loadError;
    static const std::vector<Image> none;
    return loadError.empty() ? frames : none;
}

const std::vector<Image> *desktopFramesOrSkip(benchmark::State &state, int count)
{
    std::string error;
    const std::vector<Image> &frames = desktopFrames(count, error);
    if (int(frames.size()) < count) {
        state.SkipWithError(error.c_str());
        return nullptr;
    }
    return &frames;
}

// Copies whole row pieces and cuts the last one: a 1920 wide frame fills 2560 pixels as 1920 and
// then 640, and row 1080 of a 1080 high frame is row 0 again. The frame must not be empty, or the
// step and the modulo break; loadPpm refuses such files.
Image desktopPicture(const Image &frame, int32_t width, int32_t height)
{
    Image picture;
    picture.allocate(width, height, frame.format);
    const size_t pixelBytes = size_t(frame.format.bytesPerPixel());
    for (int32_t y = 0; y < height; ++y) {
        uint8_t *row = picture.mutableData() + size_t(y) * picture.rowBytes();
        for (int32_t x = 0; x < width; x += frame.width)
            std::memcpy(row + size_t(x) * pixelBytes, frame.row(y % frame.height),
                        size_t(std::min(frame.width, width - x)) * pixelBytes);
    }
    return picture;
}

} // namespace Bench
} // namespace Vymora
