/*
 * Turns the machine's "monitors" entries into targets, filling in defaults, and works out and
 * stores desktop arrangements and scale steps. Nothing is kept between calls: simTargets reads the
 * machine afresh, and applyArrangement and setScaleStep write back through updateMachine. An
 * arrangement starts as placements, which arrange completes with a position and size per clone
 * group; applyArrangement expects them in that completed form. It also stores them under a key
 * made from the connected monitors, which rememberedArrangement looks up later. Placement indices
 * are places in "monitors", so targets and entries must stay in the same order.
 */
#include "winshim/display/SimTopology.h"

#include "winshim/idd/SimDisplayDriver.h"
#include "winshim/machine/Machine.h"

#include <algorithm>
#include <map>

namespace winshim {

// Kept in ascending order: nearestStep and largestStepFor rely on it, and every stored step index
// refers to a place in this table.
const int scalePercents[scaleStepCount] = {100, 125, 150, 175, 200, 225, 250, 300, 350, 400, 450, 500};

namespace {

constexpr uint32_t defaultAdapter = 0xD15A;
constexpr uint32_t firstTargetId = 0x1100;
constexpr uint32_t internalTechnology = 0x80000000u;
constexpr uint32_t hdmiTechnology = 5;

int intMember(const Json &object, const char *key, int fallback)
{
    return int(intOf(member(object, key), fallback));
}

// On a tie the smaller step wins, because only a strictly closer one replaces the best: 275 lies
// midway between 250 and 300 and gives index 6, which is 250.
int nearestStep(int percent)
{
    int best = 0;
    for (int i = 1; i < scaleStepCount; ++i)
        if (std::abs(scalePercents[i] - percent) < std::abs(scalePercents[best] - percent))
            best = i;
    return best;
}

// Windows offers no step that would leave the desktop smaller than 1024x768.
int largestStepFor(int width, int height)
{
    // Step 0 (100 percent) is the result even for a screen that is itself below 1024x768. For
    // 1920x1080, 125 percent leaves 1536x864 and passes, while 150 leaves 1280x720 and fails on
    // height, so the result is index 1.
    int largest = 0;
    for (int i = 1; i < scaleStepCount; ++i)
        if (int64_t(width) * 100 / scalePercents[i] >= 1024 && int64_t(height) * 100 / scalePercents[i] >= 768)
            largest = i;
    return largest;
}

// A missing percentage reads as 0, which is no step, so it takes the fallback in the same way as a
// number outside the table, such as 130.
int stepMember(const Json &scale, const char *key, int fallback)
{
    const int step = scaleStepOf(intMember(scale, key, 0));
    return step < 0 ? fallback : step;
}

// The width and height of t must be set before this runs, since the default maximum is computed
// from them. The order inside matters too: the recommended step falls back to the current one, and
// the maximum is never defaulted below the recommended. A 1920x1080 monitor with only "dpi" 144
// gets 150 percent (index 2) as current and recommended, and its maximum is raised from index 1 to
// 2.
void readScale(const Json &entry, SimTarget &t)
{
    const Json &scale = member(entry, "scale");
    const int fromDpi = nearestStep(intMember(entry, "dpi", 96) * 100 / 96);
    t.scaleCurrent = stepMember(scale, "current", fromDpi);
    t.scaleRecommended = stepMember(scale, "recommended", t.scaleCurrent);
    t.scaleMinimum = stepMember(scale, "minimum", 0);
    t.scaleMaximum = stepMember(scale, "maximum", std::max(largestStepFor(t.width, t.height), t.scaleRecommended));
}

SimTarget targetOf(const Json &entry, int index)
{
    SimTarget t;
    t.index = index;
    const std::string number = std::to_string(index + 1);
    t.adapter = uint32_t(intMember(entry, "adapter", int(defaultAdapter)));
    t.targetId = uint32_t(intMember(entry, "targetId", int(firstTargetId + index)));
    t.sourceId = uint32_t(intMember(entry, "sourceId", index));
    const bool builtIn = boolOf(member(entry, "builtIn"));
    // Does not go through intMember, because the internal technology value 0x80000000 does not fit
    // the int that helper casts to.
    t.technology = uint32_t(intOf(member(entry, "technology"), builtIn ? internalTechnology : hdmiTechnology));
    t.connected = boolOf(member(entry, "connected"), true);
    // An unplugged monitor is never active, whatever its "attached" member says.
    t.active = t.connected && boolOf(member(entry, "attached"), true);
    t.x = intMember(entry, "x", 0);
    t.y = intMember(entry, "y", 0);
    t.width = intMember(entry, "width", 1920);
    t.height = intMember(entry, "height", 1080);
    // The preferred size defaults to the current one, so the width and height have to be read
    // first.
    t.preferredWidth = intMember(entry, "preferredWidth", t.width);
    t.preferredHeight = intMember(entry, "preferredHeight", t.height);
    t.refresh = intMember(entry, "refresh", 60);
    t.rotation = intMember(entry, "rotation", 1);
    t.name = textOf(member(entry, "name"), "\\\\.\\DISPLAY" + number);
    t.description = textOf(member(entry, "description"), "Generic Monitor");
    t.devicePath = textOf(member(entry, "devicePath"),
                          "\\\\?\\DISPLAY#SIM000" + number + "#" + number + "&0&UID" + number
                              + "#{e6f07b5f-ee97-4a90-b076-33f57bf4eaa7}");
    readScale(entry, t);
    return t;
}

struct Group {
    std::vector<size_t> members; // indices into the placements
    bool hasPosition = false;
    bool hasSize = false;
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

// The result points into targets, so it is valid only while that vector lives unchanged. An index
// outside the list gives null.
const SimTarget *targetAt(const std::vector<SimTarget> &targets, int index)
{
    return index >= 0 && size_t(index) < targets.size() ? &targets[size_t(index)] : nullptr;
}

// Groups in the order their first member comes; false when given modes disagree within a group.
bool groupsOf(const std::vector<Placement> &placements, std::vector<Group> &groups)
{
    std::map<int, size_t> byKey;
    for (size_t i = 0; i < placements.size(); ++i) {
        const Placement &p = placements[i];
        // emplace leaves an existing key alone, so found.first holds the place of the key's group
        // whether it is new or not. Group keys 7, 3, 7 give two groups, with members 0 and 2 in
        // the first and 1 in the second.
        const auto found = byKey.emplace(p.group, groups.size());
        if (found.second)
            groups.emplace_back();
        Group &g = groups[found.first->second];
        g.members.push_back(i);
        if (!p.hasMode)
            continue;
        // Only members that bring a mode are compared; one without a mode joins the group and
        // later takes over its position and size.
        if (g.hasSize && (g.x != p.x || g.y != p.y || g.width != p.width || g.height != p.height))
            return false;
        g.hasPosition = g.hasSize = true;
        g.x = p.x;
        g.y = p.y;
        g.width = p.width;
        g.height = p.height;
    }
    return true;
}

// A group without a given mode takes the current size of its first active member. When none is
// active it takes the preferred size of its first member, as a monitor just joining the desktop
// has no current size to keep.
void sizeGroup(const std::vector<SimTarget> &targets, const std::vector<Placement> &placements, Group &g)
{
    if (g.hasSize)
        return;
    const SimTarget *first = targetAt(targets, placements[g.members[0]].index);
    for (size_t i : g.members) {
        const SimTarget *t = targetAt(targets, placements[i].index);
        if (t && t->active) {
            first = t;
            break;
        }
    }
    g.width = first->active ? first->width : first->preferredWidth;
    g.height = first->active ? first->height : first->preferredHeight;
    g.hasSize = true;
}

// Compares top-left corners only. Two groups at one corner would read back as a single clone
// group, which is why a group may not settle where another already stands.
bool positionTaken(const std::vector<Group> &groups, const Group &self, int x, int y)
{
    for (const Group &g : groups)
        if (&g != &self && g.hasPosition && g.x == x && g.y == y)
            return true;
    return false;
}

// A group without a given position stays where one of its members already was on the desktop.
void keepPosition(const std::vector<SimTarget> &targets, const std::vector<Placement> &placements,
                  std::vector<Group> &groups, Group &g)
{
    for (size_t i : g.members) {
        const SimTarget *t = targetAt(targets, placements[i].index);
        if (!t->active || positionTaken(groups, g, t->x, t->y))
            continue;
        // Set at once, so that the groups handled after this one see the position as taken. This
        // matters when a former clone pair is split: the first group keeps the place and the other
        // is left for placeRight.
        g.hasPosition = true;
        g.x = t->x;
        g.y = t->y;
        return;
    }
}

// Uses the width of each group already placed, so all sizes must be known by now. With a group
// ending at 1920, a 1280 wide one goes to x 1920 and the next one to x 3200.
void placeRight(std::vector<Group> &groups, Group &g)
{
    int right = 0;
    for (const Group &other : groups)
        if (other.hasPosition)
            right = std::max(right, other.x + other.width);
    g.hasPosition = true;
    g.x = right;
    g.y = 0;
}

void moveToOrigin(std::vector<Group> &groups)
{
    for (const Group &g : groups)
        if (g.x == 0 && g.y == 0)
            return;
    // Copied before the loop, which changes groups[0] as well. All groups move by the same amount
    // and so keep their layout: 1920 and 3840 become 0 and 1920.
    const int dx = groups[0].x;
    const int dy = groups[0].y;
    for (Group &g : groups) {
        g.x -= dx;
        g.y -= dy;
    }
}

std::string connectedKey(const std::vector<SimTarget> &targets)
{
    std::vector<std::string> paths;
    for (const SimTarget &t : targets)
        if (t.connected)
            paths.push_back(t.devicePath);
    // Sorted so that the same set of monitors gives the same key in whatever order the machine
    // lists them.
    std::sort(paths.begin(), paths.end());
    std::string key;
    for (const std::string &path : paths)
        key += path + "\n";
    return key;
}

// Each placement's index must be a valid place in targets; it is not checked here. Monitors are
// stored by device path rather than by index, so the memory still fits after the list is
// reordered.
Json memoryOf(const std::vector<SimTarget> &targets, const std::vector<Placement> &placements)
{
    Json entries = Json::array();
    for (const Placement &p : placements)
        entries.push_back(Json{{"devicePath", targets[size_t(p.index)].devicePath},
                               {"x", p.x},
                               {"y", p.y},
                               {"width", p.width},
                               {"height", p.height}});
    return entries;
}

// The first placement at the origin becomes the primary display.
int primaryOf(const std::vector<Placement> &placements)
{
    for (const Placement &p : placements)
        if (p.x == 0 && p.y == 0)
            return p.index;
    return -1;
}

void writeMonitors(Json &monitors, const std::vector<Placement> &placements)
{
    // With no placement at the origin this is -1, which matches no index, and no monitor is marked
    // primary. Of clones at the origin only the first placed is.
    const int primary = primaryOf(placements);
    for (size_t i = 0; i < monitors.size(); ++i) {
        // Every monitor is first taken off the desktop, then the placed ones are put back. A
        // monitor left out keeps its last position and size members.
        monitors[i]["attached"] = false;
        monitors[i]["primary"] = int(i) == primary;
    }
    for (const Placement &p : placements) {
        Json &m = monitors[size_t(p.index)];
        m["attached"] = true;
        m["x"] = p.x;
        m["y"] = p.y;
        m["width"] = p.width;
        m["height"] = p.height;
    }
}

} // namespace

int scaleStepOf(int percent)
{
    for (int i = 0; i < scaleStepCount; ++i)
        if (scalePercents[i] == percent)
            return i;
    return -1;
}

std::vector<SimTarget> simTargets()
{
    joinDueDriverMonitor();
    std::vector<SimTarget> targets;
    const Json entries = machineSetting("monitors");
    int index = 0;
    for (const Json &entry : elements(entries))
        targets.push_back(targetOf(entry, index++));
    return targets;
}

bool arrange(const std::vector<SimTarget> &targets, std::vector<Placement> &placements)
{
    std::vector<Group> groups;
    if (placements.empty() || !groupsOf(placements, groups))
        return false;
    // The three passes depend on their order: sizes come first because placeRight needs them, and
    // all kept positions are settled before any group is put to the right of them.
    for (Group &g : groups)
        sizeGroup(targets, placements, g);
    for (Group &g : groups)
        if (!g.hasPosition)
            keepPosition(targets, placements, groups, g);
    for (Group &g : groups)
        if (!g.hasPosition)
            placeRight(groups, g);
    moveToOrigin(groups);
    for (const Group &g : groups) {
        for (size_t i : g.members) {
            Placement &p = placements[i];
            // From here each placement carries a full mode, including those that came without one.
            p.hasMode = true;
            p.x = g.x;
            p.y = g.y;
            p.width = g.width;
            p.height = g.height;
        }
    }
    return true;
}

bool applyArrangement(const std::vector<Placement> &placements)
{
    const std::vector<SimTarget> targets = simTargets();
    const std::string key = connectedKey(targets);
    const Json now = machineSetting("monitors");
    // The machine is locked while the change runs: read nothing more of it in there.
    return updateMachine([&](Json &machine) {
        Json &monitors = machine["monitors"];
        // When the machine's own list is absent or differs in length from the targets, the list
        // read before the lock is stored in its place, so that the placement indices fit.
        if (!monitors.is_array() || monitors.size() != targets.size())
            monitors = now;
        writeMonitors(monitors, placements);
        machine["displayMemory"][key] = memoryOf(targets, placements);
    });
}

bool rememberedArrangement(const std::vector<SimTarget> &targets, std::vector<Placement> &placements)
{
    const Json memory = member(machineSetting("displayMemory"), connectedKey(targets));
    // Cleared first, so a false result leaves the list empty rather than holding the caller's old
    // placements.
    placements.clear();
    for (const Json &entry : elements(memory)) {
        const std::string path = textOf(member(entry, "devicePath"));
        for (const SimTarget &t : targets) {
            if (t.devicePath != path || !t.connected)
                continue;
            Placement p;
            p.index = t.index;
            p.hasMode = true;
            p.x = intMember(entry, "x", 0);
            p.y = intMember(entry, "y", 0);
            p.width = intMember(entry, "width", t.preferredWidth);
            p.height = intMember(entry, "height", t.preferredHeight);
            // Monitors remembered at the same position get the same key, so clones come back as
            // one group when the placements are passed to arrange.
            p.group = p.x * 65536 + p.y;
            placements.push_back(p);
        }
    }
    return !placements.empty();
}

bool setScaleStep(int index, int step)
{
    const std::vector<SimTarget> targets = simTargets();
    const SimTarget *t = targetAt(targets, index);
    if (!t || step < 0 || step >= scaleStepCount)
        return false;
    const Json now = machineSetting("monitors");
    return updateMachine([&](Json &machine) {
        Json &monitors = machine["monitors"];
        if (!monitors.is_array() || monitors.size() != targets.size())
            monitors = now;
        Json &m = monitors[size_t(index)];
        // All four members are written, not just the current step. A missing "recommended" would
        // default to the current step on the next read and so move with every change.
        m["scale"] = Json{{"recommended", scalePercents[t->scaleRecommended]},
                          {"minimum", scalePercents[t->scaleMinimum]},
                          {"maximum", scalePercents[t->scaleMaximum]},
                          {"current", scalePercents[step]}};
        // Exact for each step in the table, so readScale finds the same step again: 175 percent
        // gives 168, and 168 * 100 / 96 is 175.
        m["dpi"] = scalePercents[step] * 96 / 100;
    });
}

} // namespace winshim
