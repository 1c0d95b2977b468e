#pragma once
// The simulated display configuration over the machine's "monitors": each monitor is a target with a
// source of its own, active while it is attached. Monitors at one desktop position form one clone
// group. Members a monitor may add to those the desktop reads:
//   "adapter" (the adapter LUID's low part), "targetId", "sourceId", "technology" (the output
//   technology; built-in panels default to internal, others to HDMI), "connected" (false: unplugged),
//   "preferredWidth", "preferredHeight", and "scale": {"recommended", "minimum", "maximum",
//   "current"} in percent (by default the current step follows "dpi", and the largest step keeps the
//   desktop at least 1024x768).
// Top-level members: "lid" ("open" or "shut"), "resume" (a count a test steps for each wake-up), and
// "displayMemory", the arrangement last applied for each set of connected monitors.
// Internal to the stand-in and its tests.
#include "winshim/machine/MachineJson.h"

#include <cstdint>
#include <string>
#include <vector>

namespace winshim {

// The Windows scale steps, in percent.
constexpr int scaleStepCount = 12;
extern const int scalePercents[scaleStepCount];
// The index of percent among the steps, or -1.
int scaleStepOf(int percent);

struct SimTarget {
    int index = 0; // place in "monitors"
    uint32_t adapter = 0;
    uint32_t targetId = 0;
    uint32_t sourceId = 0;
    uint32_t technology = 0;
    bool connected = true;
    bool active = false;
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    int preferredWidth = 0;
    int preferredHeight = 0;
    int refresh = 60;
    int rotation = 1;
    std::string name;
    std::string description;
    std::string devicePath;
    // Step indices.
    int scaleRecommended = 0;
    int scaleMinimum = 0;
    int scaleMaximum = 0;
    int scaleCurrent = 0;
};

std::vector<SimTarget> simTargets();

// One monitor of an arrangement to apply: its clone group key, and its source mode when the caller
// gave one.
struct Placement {
    int index = 0;
    int group = 0;
    bool hasMode = false;
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

// Places the groups (one position per group: the given one, else where a member already was, else to
// the right of the others) and gives each group one size. False when the placements contradict
// each other. The group holding the first placement goes to the origin when no group is there.
bool arrange(const std::vector<SimTarget> &targets, std::vector<Placement> &placements);

// Writes the arrangement into the machine file (positions, sizes, attached and primary flags; the
// monitors not placed leave the desktop) and remembers it for the set of connected monitors.
bool applyArrangement(const std::vector<Placement> &placements);

// The arrangement remembered for the monitors connected now; false when there is none.
bool rememberedArrangement(const std::vector<SimTarget> &targets, std::vector<Placement> &placements);

// Sets a monitor's current scale step (an index); the monitor's DPI follows it.
bool setScaleStep(int index, int step);

} // namespace winshim
