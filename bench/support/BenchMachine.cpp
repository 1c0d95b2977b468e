/*
 * Builds a simulated machine for winshim out of a JSON description and raw pixel files in a
 * temporary folder, and points WINSHIM_MACHINE at it for the object's lifetime. The constructor
 * has to set the variable first, since updateMachine is given no path. Later calls change the
 * description through updateMachine, and present also writes its pixels inside that update, so
 * picture and record change together. The destructor puts the environment back and removes the
 * files.
 */
#include "BenchMachine.h"

#include "winshim/machine/Machine.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace Vymora {
namespace Bench {

namespace {

// Bounds the history in the description: after presents 1 to 5, entries 2 to 5 remain. A reader
// that falls further behind no longer finds the rectangles it missed.
constexpr size_t KeptPresents = 4;

void writeFile(const std::string &path, const std::vector<uint8_t> &bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
}

// Writes the rows of each rectangle (left, top, right, bottom from index at) of picture over the
// framebuffer file in place, as a compositor updates only what changed: rewriting every pixel of a
// large monitor would hold the machine's lock for most of a fast present interval. The whole picture
// when the file is not yet its size.
void writeRects(const std::string &path, const std::vector<uint8_t> &picture, int32_t width,
                const std::vector<std::vector<int32_t>> &rects, size_t at)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    struct stat info {};
    // The size test also protects the offsets below, which are valid only when file and picture
    // have the same layout.
    if (fd < 0 || ::fstat(fd, &info) != 0 || size_t(info.st_size) != picture.size()) {
        if (fd >= 0)
            ::close(fd);
        writeFile(path, picture);
        return;
    }
    // Four bytes per pixel: 8294400 bytes at width 1920 give 1080 rows.
    const int32_t height = int32_t(picture.size() / (size_t(width) * 4));
    for (const std::vector<int32_t> &r : rects) {
        // Dirty rectangles start at index 0, while moves carry two numbers before their
        // destination rectangle, hence at = 2 and at least six values. Shorter entries are
        // skipped.
        if (r.size() < at + 4)
            continue;
        // Clamped to the picture, so a rectangle from -10 to 50 on a 40 pixel wide monitor writes
        // columns 0 to 39; one that is empty after clamping writes nothing.
        const int32_t left = std::max(r[at], 0), right = std::min(r[at + 2], width);
        for (int32_t y = std::max(r[at + 1], 0); y < std::min(r[at + 3], height) && left < right; ++y) {
            // One offset serves both file and picture: row 2, column 10 at width 1920 is (3840 +
            // 10) * 4 = 15400.
            const size_t offset = (size_t(y) * size_t(width) + size_t(left)) * 4;
            if (::pwrite(fd, picture.data() + offset, size_t(right - left) * 4, off_t(offset)) < 0)
                break;
        }
    }
    ::close(fd);
}

winshim::Json rectsJson(const std::vector<std::vector<int32_t>> &rects)
{
    winshim::Json list = winshim::Json::array();
    for (const std::vector<int32_t> &r : rects)
        list.push_back(r);
    return list;
}

} // namespace

BenchMachine::BenchMachine(int32_t width, int32_t height, const std::vector<uint8_t> &picture) : width_(width)
{
    // mkdtemp overwrites the X characters in place, so this must be a writable array.
    char pattern[] = "/tmp/vymora-bench-XXXXXX";
    folder_ = mkdtemp(pattern) ? pattern : "/tmp";
    if (const char *old = std::getenv("WINSHIM_MACHINE")) {
        // Copied because setenv below may invalidate the pointer from getenv. The flag tells a
        // variable that was set but empty from one that was not set.
        previous_ = old;
        hadPrevious_ = true;
    }
    const std::string path = folder_ + "/machine.json";
    setenv("WINSHIM_MACHINE", path.c_str(), 1);
    writeFile(folder_ + "/monitor.raw", picture);
    winshim::updateMachine([&](winshim::Json &m) {
        m["monitors"] = winshim::Json::array({{{"name", "\\\\.\\DISPLAY1"},
                                               {"x", 0},
                                               {"y", 0},
                                               {"width", width},
                                               {"height", height},
                                               {"primary", true},
                                               {"framebuffer", "monitor.raw"}}});
    });
}

// Turns the constructor's monitor, entry 0, into one that a driver provides. The device list is
// replaced, not extended, so a repeated call still leaves one device. The interface's class and
// the end of its path share one string and must stay equal.
void BenchMachine::becomeDriverMonitor()
{
    const std::string driverClass = "{C6A7F9B4-3E2D-4B18-9A5C-7D1E0F84B62A}";
    winshim::updateMachine([&](winshim::Json &m) {
        m["monitors"][0]["driver"] = true;
        m["devices"] = winshim::Json::array(
            {{{"instanceId", "ROOT\\DISPLAY\\0000"},
              {"classGuid", "{4d36e968-e325-11ce-bfc1-08002be10318}"},
              {"hardwareIds", winshim::Json::array({"Root\\VymoraIdd"})},
              {"interfaces", winshim::Json::array({{{"class", driverClass},
                                                     {"path", "\\\\?\\ROOT#DISPLAY#0000#" + driverClass}}})}}});
    });
}

BenchMachine::~BenchMachine()
{
    if (hadPrevious_)
        setenv("WINSHIM_MACHINE", previous_.c_str(), 1);
    else
        unsetenv("WINSHIM_MACHINE");
    // The files go before the folder, since remove deletes only an empty directory. cursor.raw
    // exists only after showCursor; a failed removal is ignored.
    std::remove((folder_ + "/monitor.raw").c_str());
    std::remove((folder_ + "/cursor.raw").c_str());
    std::remove((folder_ + "/machine.json").c_str());
    std::remove(folder_.c_str());
}

// The picture is always the full monitor, but only the dirty rectangles and the destinations of
// moves are copied from it, so a change outside them does not reach the framebuffer file.
void BenchMachine::present(const std::vector<uint8_t> &picture, const std::vector<std::vector<int32_t>> &dirty,
                           const std::vector<std::vector<int32_t>> &moves)
{
    const int64_t sequence = ++sequence_;
    winshim::updateMachine([&](winshim::Json &m) {
        writeRects(folder_ + "/monitor.raw", picture, width_, dirty, 0);
        writeRects(folder_ + "/monitor.raw", picture, width_, moves, 2);
        winshim::Json &presents = m["monitors"][0]["presents"];
        // The first present finds no list yet and starts one.
        if (!presents.is_array())
            presents = winshim::Json::array();
        presents.push_back({{"sequence", sequence}, {"dirty", rectsJson(dirty)}, {"moves", rectsJson(moves)}});
        if (presents.size() > KeptPresents)
            presents.erase(presents.begin(), presents.begin() + std::ptrdiff_t(presents.size() - KeptPresents));
    });
}

// Draws a square of one colour with the hotspot at its centre, (16, 16) for side 32. The colour is
// copied in memory order, so on a little-endian machine 0xFF102030 is stored as 30 20 10 FF. The
// pixel file is written before the description names it.
void BenchMachine::showCursor(uint64_t handle, int32_t side, uint32_t bgra, int32_t x, int32_t y)
{
    std::vector<uint8_t> pixels(size_t(side) * size_t(side) * 4);
    for (size_t i = 0; i < pixels.size(); i += 4)
        std::memcpy(&pixels[i], &bgra, 4);
    writeFile(folder_ + "/cursor.raw", pixels);
    winshim::updateMachine([&](winshim::Json &m) {
        m["cursors"][std::to_string(handle)] = {
            {"width", side}, {"height", side}, {"hotspot", {side / 2, side / 2}}, {"colour", "cursor.raw"}};
        m["pointer"] = {{"x", x}, {"y", y}, {"visible", true}, {"cursor", handle}};
    });
}

// Changes only the coordinates, so the visibility and cursor set by showCursor stay; call that
// first, or the pointer has neither.
void BenchMachine::movePointer(int32_t x, int32_t y)
{
    winshim::updateMachine([&](winshim::Json &m) {
        m["pointer"]["x"] = x;
        m["pointer"]["y"] = y;
    });
}

} // namespace Bench
} // namespace Vymora
