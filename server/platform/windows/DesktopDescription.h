#pragma once
#include "winapi.h"

#include <string>
#include <vector>

namespace Vymora {

// One display device as the desktop shows it. Position, size and dpi are read only for attached
// devices; dpi is 0 when it cannot be read.
struct DisplayRecord {
    WString name;
    WString monitor;
    int32_t x = 0;
    int32_t y = 0;
    int32_t width = 0;
    int32_t height = 0;
    int32_t dpi = 96;
    bool primary = false;
    bool attached = false;
};

std::vector<DisplayRecord> enumerateDisplays();

// The whole desktop in a few display-log lines under tag: a header naming the label, the count and
// the arrangement, then one line per device, attached or not.
void describeDesktop(const char *tag, const std::string &label);
// The lines describeDesktop writes, for the displays given.
std::vector<std::string> desktopLines(const std::vector<DisplayRecord> &displays, const std::string &label);

// A divider in the display log before a longer piece of work: "---- name ----".
void logSection(const std::string &name);

} // namespace Vymora
