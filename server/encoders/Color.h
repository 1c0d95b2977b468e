#pragma once
#include "server/base/Image.h"
#include "server/base/PixelFormat.h"
#include "server/base/Rect.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Vymora {

enum class ColorMode : int32_t {
    Identity = 0, // equal formats: nothing to convert
    Gray = 1,     // 32-bit source into a red-only target: a gray level
    Table8 = 2,   // 8-bit source: one table of 256 target pixels
    Table16 = 3,  // 16-bit source: one table of 65536 target pixels
    Channels = 4, // 32-bit source: one table per channel
};

// Converts rectangles of images from a source pixel format into a target (client) format. Tell it
// both formats with setFormats, then convert as often as needed; common client formats take
// whole-row vector paths, the rest goes through lookup tables.
class Color {
public:
    Color();
    virtual ~Color();
    Color(const Color &) = delete;
    Color &operator=(const Color &) = delete;

    // Chooses the mode and builds its tables; free when both formats are the ones already set.
    void setFormats(const PixelFormat &target, const PixelFormat &source);
    // The source itself in Identity mode; otherwise the scratch image (source's size, target
    // format) holding the converted rect at the same place.
    const Image &convert(const Rect &rect, const Image &source);
    // Writes the converted rect into target at the same coordinates. Images whose pixel sizes
    // differ from the formats last set are left alone.
    void translate(const Rect &rect, Image &target, const Image &source);
    // Releases tables and scratch pixels; the next setFormats rebuilds everything.
    void reset();

    ColorMode mode() const { return mode_; }
    bool formatsSet() const { return formatsSet_; }
    bool isIdentity() const { return formatsSet_ && mode_ == ColorMode::Identity; }
    const PixelFormat &source() const { return source_; }
    const PixelFormat &target() const { return target_; }

private:
    void releaseAll();
    void buildChannelTables();
    void buildPackedTable(std::vector<uint32_t> &table, uint32_t entries);
    void translateGray(const Rect &rect, Image &dst, const Image &src) const;
    bool translateRuns(const Rect &rect, uint8_t *dst, const uint8_t *src, int32_t width) const;
    bool convertRun(const uint8_t *in, uint8_t *out, size_t count, int32_t x, int32_t y) const;
    void translateRows(const Rect &rect, uint8_t *dst, const Image &src) const;

    ColorMode mode_ = ColorMode::Identity;
    bool formatsSet_ = false;
    std::vector<uint32_t> table16_;
    std::vector<uint32_t> table8_;
    std::vector<uint32_t> redTable_;
    std::vector<uint32_t> greenTable_;
    std::vector<uint32_t> blueTable_;
    PixelFormat source_;
    PixelFormat target_;
    Image scratch_;
};

} // namespace Vymora
