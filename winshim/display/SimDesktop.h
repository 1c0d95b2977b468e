#pragma once
// The simulated desktop as the stand-in's display, capture and input modules read it from the machine:
// members "monitors" and "pointer". Internal to the stand-in and its tests.
#include "winshim/machine/MachineJson.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace winshim {

// One monitor. Position and size are the upright desktop rectangle; rotation is 1 (none) to 4
// (DXGI's numbering); format is the DXGI format of its framebuffer rows (87, 28 or 10).
struct SimMonitor {
    int index = 0; // place in "monitors"
    std::string name;
    std::string description;
    std::string devicePath;
    bool builtIn = false;
    bool primary = false;
    bool attached = true;
    bool idle = false;
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    int rotation = 1;
    int format = 87;
    int dpi = 96;
    int refresh = 60;
    std::string framebuffer; // file name beside the machine file; empty: the built-in picture
    Json presents = Json::array();

    int right() const { return x + width; }
    int bottom() const { return y + height; }
    bool contains(int px, int py) const { return px >= x && px < right() && py >= y && py < bottom(); }
    int bytesPerPixel() const { return bytesPerPixelOf(format); }
    static int bytesPerPixelOf(int format) { return format == 10 ? 8 : 4; }
};

struct SimPointer {
    int x = 0;
    int y = 0;
    bool visible = true;
};

std::vector<SimMonitor> simMonitors();
SimPointer simPointer();

// The monitor's upright picture, width x height rows of its format, tightly packed: its framebuffer
// file read under the machine's lock, or the built-in picture when it names none. Short files are
// padded with zeros.
std::vector<uint8_t> monitorPicture(const SimMonitor &monitor);
// Calls read with the same picture, taken where it lies (the framebuffer file mapped) when the file
// holds it whole, so that a copy of part of it reads only that part.
void readMonitorPicture(const SimMonitor &monitor, const std::function<void(const uint8_t *picture)> &read);
// The same picture read straight into rows pitch bytes apart, without a copy in between.
void monitorPictureRows(const SimMonitor &monitor, uint8_t *first, size_t pitch);
// The built-in picture: a fixed pattern of each position, so that any part of it can be checked.
std::vector<uint8_t> builtInPicture(int width, int height, int format);

} // namespace winshim
