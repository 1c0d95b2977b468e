/*
 * Builds a cursor's description from the machine's settings: simCursor looks a handle up under
 * "cursors", and simCursorHandle gives the handle the pointer setting names. Picture files are
 * brought to the exact size the measures call for and masks to 0 or 1, so callers can index them
 * by pixel. Settings are asked for anew on each call and nothing is kept here.
 */
#include "winshim/gdi/SimCursors.h"

#include "winshim/machine/Machine.h"

#include <algorithm>

namespace winshim {

namespace {

// Yields exactly size bytes: a short file is filled up with zeros, a long one is cut, and without
// a name all are zero.
std::vector<uint8_t> fileBytes(const Json &entry, const char *key, size_t size)
{
    std::vector<uint8_t> bytes(size, 0);
    const std::string name = textOf(member(entry, key));
    if (name.empty())
        return bytes;
    const std::string data = readBesideMachine(name);
    std::copy_n(data.begin(), std::min(data.size(), size), bytes.begin());
    return bytes;
}

void normalise(std::vector<uint8_t> &bits)
{
    for (uint8_t &b : bits)
        b = b ? 1 : 0;
}

} // namespace

bool simCursor(uint64_t handle, SimCursor &out)
{
    const Json cursors = machineSetting("cursors");
    const Json &entry = member(cursors, std::to_string(handle));
    // An unknown handle leaves out as it was.
    if (!entry.is_object())
        return false;
    out = SimCursor();
    out.width = int(intOf(member(entry, "width"), 32));
    out.height = int(intOf(member(entry, "height"), 32));
    const Json &hotspot = elements(member(entry, "hotspot"));
    if (hotspot.size() == 2) {
        out.hotX = int(intOf(hotspot[0]));
        out.hotY = int(intOf(hotspot[1]));
    }
    out.resourceId = int(intOf(member(entry, "resourceId")));
    out.module = textOf(member(entry, "module"));
    out.resource = textOf(member(entry, "resource"));
    out.colour = !textOf(member(entry, "colour")).empty();
    // Negative measures become 0 first, as size_t would turn them into huge sizes.
    const size_t pixels = size_t(std::max(out.width, 0)) * size_t(std::max(out.height, 0));
    if (out.colour) {
        out.colourPixels = fileBytes(entry, "colour", pixels * 4);
        out.andMask = fileBytes(entry, "mask", pixels);
        normalise(out.andMask);
        return true;
    }
    // Without colour the mask file holds two planes, AND then XOR: at 32 x 32, 1024 bytes of each.
    const std::vector<uint8_t> both = fileBytes(entry, "mask", pixels * 2);
    out.andMask.assign(both.begin(), both.begin() + std::ptrdiff_t(pixels));
    out.xorMask.assign(both.begin() + std::ptrdiff_t(pixels), both.end());
    normalise(out.andMask);
    normalise(out.xorMask);
    return true;
}

uint64_t simCursorHandle()
{
    const Json pointer = machineSetting("pointer");
    return uint64_t(intOf(member(pointer, "cursor"), 0));
}

int simCursorSize()
{
    return int(intOf(machineSetting("cursorSize"), 32));
}

} // namespace winshim
