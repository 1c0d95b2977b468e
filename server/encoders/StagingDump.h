#pragma once
#include "server/base/Rect.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace Vymora {

class Encoder;
class Image;

// Where and for which updates the staging dumps are written.
struct StageSettings {
    // Empty: no staging at all.
    std::string dir;
    // Not empty: only .gray dumps whose name occurs in it are written.
    std::string only;
    uint32_t stride = 8;
    uint32_t from = 0;
    // 0: no last update.
    uint32_t to = 0;

    // VY_STAGE_DIR, VY_STAGE_ONLY, VY_STAGE_STRIDE, VY_STAGE_FROM and VY_STAGE_TO through lookup.
    static StageSettings fromEnvironment(const char *(*lookup)(const char *));
};

// Writes selected updates to files for offline inspection: the captured frame as gray rows, the
// encoder's model of the client's picture and the rects sent. Every failure is silent.
class StagingDump {
public:
    explicit StagingDump(StageSettings settings);

    // The dumps of this process, configured from its environment on first use.
    static const StagingDump &process();

    bool enabled() const { return !settings.dir.empty(); }
    const StageSettings &config() const { return settings; }
    // Whether a .gray dump of this name passes VY_STAGE_ONLY.
    bool wanted(const char *name) const;
    // Whether update n lies in [from, to] and on the stride.
    bool isDue(uint32_t update) const;

    // "<dir>/<update>-<name>.gray": row length and row count as little-endian int32, then the rows.
    void dumpGray(const char *name, unsigned update, const uint8_t *rows, int32_t rowLength, int32_t rowCount,
                  ptrdiff_t rowStride) const;
    // Like dumpGray, after turning pixels of 3 or more bytes into 8-bit gray.
    void dumpFrameGray(const char *name, unsigned update, const uint8_t *pixels, int32_t width, int32_t height,
                       ptrdiff_t rowStride, int32_t bytesPerPixel) const;
    // "<dir>/<update>-<name>.rects": one "left top right bottom" line per rect; never filtered by name.
    void writeRects(const char *name, unsigned update, const std::vector<Rect> &rects) const;

    // After a written update: the frame, the encoder's model and the sent rects, when the update is due.
    void stageUpdate(unsigned update, const Image &frame, Encoder *encoder, const std::vector<Rect> &sent) const;

private:
    bool makePath(char *path, size_t size, unsigned update, const char *name, const char *suffix) const;

    StageSettings settings;
};

// The process's dumps, for code that has no StagingDump at hand (an encoder's model dump).
// The staging directory, or null without one.
const char *stageDir();
bool stageWanted(const char *name);
void dumpGray(const char *name, unsigned update, const uint8_t *rows, int32_t rowLength, int32_t rowCount,
              ptrdiff_t rowStride);
void dumpFrameGray(const char *name, unsigned update, const uint8_t *pixels, int32_t width, int32_t height,
                   ptrdiff_t rowStride, int32_t bytesPerPixel);

} // namespace Vymora
