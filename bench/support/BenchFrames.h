#pragma once
#include "server/base/Image.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace Vymora {
namespace Bench {

// Reads a binary PPM (P6, maxval 255) into a native BGRX image; false with a reason on failure.
bool loadPpm(const std::string &path, Image &out, std::string &error);

// The desktop-like frames frame000.ppm, frame001.ppm, ... of the folder named by VY_BENCH_FRAMES, as
// native BGRX images, loaded once per process. Empty, with the reason in error, when the variable is
// unset or a file cannot be read.
const std::vector<Image> &desktopFrames(int count, std::string &error);

// The first count desktop frames, or null after marking the benchmark skipped with the reason.
const std::vector<Image> *desktopFramesOrSkip(benchmark::State &state, int count);

// A width x height desktop of frame repeated from its top left corner: a monitor of any size showing
// the desktop-like picture.
Image desktopPicture(const Image &frame, int32_t width, int32_t height);

} // namespace Bench
} // namespace Vymora
