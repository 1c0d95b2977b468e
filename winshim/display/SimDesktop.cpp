#include "winshim/display/SimDesktop.h"

#include "winshim/idd/SimDisplayDriver.h"
#include "winshim/machine/Machine.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>

namespace winshim {

namespace {

int intMember(const Json &object, const char *key, int fallback)
{
    return int(intOf(member(object, key), fallback));
}

SimMonitor monitorOf(const Json &entry, int index)
{
    SimMonitor m;
    m.index = index;
    const std::string number = std::to_string(index + 1);
    m.name = textOf(member(entry, "name"), "\\\\.\\DISPLAY" + number);
    m.description = textOf(member(entry, "description"), "Generic Monitor");
    m.devicePath = textOf(member(entry, "devicePath"),
                          "\\\\?\\DISPLAY#SIM000" + number + "#" + number + "&0&UID" + number +
                              "#{e6f07b5f-ee97-4a90-b076-33f57bf4eaa7}");
    m.builtIn = boolOf(member(entry, "builtIn"));
    m.primary = boolOf(member(entry, "primary"));
    m.attached = boolOf(member(entry, "attached"), true) && boolOf(member(entry, "connected"), true);
    m.idle = boolOf(member(entry, "idle"));
    m.x = intMember(entry, "x", 0);
    m.y = intMember(entry, "y", 0);
    m.width = intMember(entry, "width", 1920);
    m.height = intMember(entry, "height", 1080);
    m.rotation = intMember(entry, "rotation", 1);
    m.format = intMember(entry, "format", 87);
    m.dpi = intMember(entry, "dpi", 96);
    m.refresh = intMember(entry, "refresh", 60);
    m.framebuffer = textOf(member(entry, "framebuffer"));
    if (member(entry, "presents").is_array())
        m.presents = member(entry, "presents");
    return m;
}

// Monitors that share a desktop position form a clone group and show one picture: the primary's when
// it is one of them, else the first one's.
void showGroupPicture(const std::vector<SimMonitor> &monitors, SimMonitor &m)
{
    if (!m.attached)
        return;
    const SimMonitor *leader = nullptr;
    for (const SimMonitor &other : monitors) {
        if (!other.attached || other.x != m.x || other.y != m.y)
            continue;
        if (!leader || (other.primary && !leader->primary))
            leader = &other;
    }
    if (!leader || leader->index == m.index)
        return;
    m.framebuffer = leader->framebuffer;
    m.presents = leader->presents;
}

// IEEE half-precision bits of a value in 0..1.
uint16_t halfOf(float value)
{
    if (value <= 0)
        return 0;
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    const int exponent = int((bits >> 23) & 0xFF) - 127 + 15;
    if (exponent <= 0)
        return 0;
    return uint16_t((exponent << 10) | ((bits >> 13) & 0x3FF));
}

// The largest texture side Direct3D 11 makes: no display is larger.
constexpr int largestSide = 16384;

// Why no system could show the monitor (no size, larger than a texture, a format no desktop uses);
// empty for one that is fine.
std::string monitorFault(const SimMonitor &m)
{
    if (m.width < 1 || m.height < 1 || m.width > largestSide || m.height > largestSide)
        return "size " + std::to_string(m.width) + "x" + std::to_string(m.height) + " outside 1.." +
               std::to_string(largestSide);
    if (m.format != 87 && m.format != 28 && m.format != 29 && m.format != 10)
        return "format " + std::to_string(m.format) + " is none of 87, 28, 29 or 10";
    return std::string();
}

// A bad monitor is left out, with one line per distinct fault, rather than crash whatever reads it.
bool usable(const SimMonitor &m)
{
    const std::string fault = monitorFault(m);
    if (fault.empty())
        return true;
    // Never destroyed: the machine watcher's thread reads the monitors while the process ends.
    static std::mutex *lock = new std::mutex;
    static std::set<std::string> *told = new std::set<std::string>;
    const std::string line = "winshim: monitor " + std::to_string(m.index + 1) + " (" + m.name + ") skipped: " + fault;
    std::lock_guard<std::mutex> hold(*lock);
    if (told->insert(line).second)
        std::fprintf(stderr, "%s\n", line.c_str());
    return false;
}

} // namespace

std::vector<SimMonitor> simMonitors()
{
    joinDueDriverMonitor();
    std::vector<SimMonitor> monitors;
    int index = 0;
    const Json entries = machineSetting("monitors");
    for (const Json &entry : elements(entries)) {
        SimMonitor m = monitorOf(entry, index++);
        if (usable(m))
            monitors.push_back(std::move(m));
    }
    for (SimMonitor &m : monitors)
        showGroupPicture(monitors, m);
    return monitors;
}

SimPointer simPointer()
{
    const Json pointer = machineSetting("pointer");
    SimPointer p;
    p.x = intMember(pointer, "x", 0);
    p.y = intMember(pointer, "y", 0);
    p.visible = boolOf(member(pointer, "visible"), true);
    return p;
}

std::vector<uint8_t> builtInPicture(int width, int height, int format)
{
    const int bpp = SimMonitor::bytesPerPixelOf(format);
    std::vector<uint8_t> picture(size_t(width) * height * bpp);
    uint8_t *out = picture.data();
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x, out += bpp) {
            const uint8_t blue = uint8_t(x), green = uint8_t(y), red = uint8_t((x >> 8) * 64 + (y >> 8) * 16);
            if (format == 10) {
                const uint16_t channels[4] = {halfOf(red / 255.0f), halfOf(green / 255.0f),
                                              halfOf(blue / 255.0f), halfOf(1.0f)};
                std::memcpy(out, channels, sizeof channels);
                continue;
            }
            const bool rgba = format == 28 || format == 29;
            out[0] = rgba ? red : blue;
            out[1] = green;
            out[2] = rgba ? blue : red;
            out[3] = 255;
        }
    }
    return picture;
}

std::vector<uint8_t> monitorPicture(const SimMonitor &monitor)
{
    const size_t size = size_t(monitor.width) * monitor.height * monitor.bytesPerPixel();
    std::vector<uint8_t> picture;
    readMonitorPicture(monitor, [&](const uint8_t *bytes) { picture.assign(bytes, bytes + size); });
    return picture;
}

void readMonitorPicture(const SimMonitor &monitor, const std::function<void(const uint8_t *picture)> &read)
{
    if (monitor.framebuffer.empty()) {
        read(builtInPicture(monitor.width, monitor.height, monitor.format).data());
        return;
    }
    const size_t size = size_t(monitor.width) * monitor.height * monitor.bytesPerPixel();
    std::vector<uint8_t> padded;
    const bool mapped = mapBesideMachine(monitor.framebuffer, [&](const uint8_t *bytes, size_t length) {
        if (length >= size) {
            read(bytes);
            return;
        }
        padded.assign(size, 0);
        std::memcpy(padded.data(), bytes, length);
    });
    if (mapped && padded.empty())
        return;
    padded.resize(size, 0);
    read(padded.data());
}

void monitorPictureRows(const SimMonitor &monitor, uint8_t *first, size_t pitch)
{
    const size_t rowBytes = size_t(monitor.width) * size_t(monitor.bytesPerPixel());
    if (!monitor.framebuffer.empty()) {
        readBesideMachineRows(monitor.framebuffer, first, rowBytes, pitch, size_t(monitor.height));
        return;
    }
    const std::vector<uint8_t> picture = builtInPicture(monitor.width, monitor.height, monitor.format);
    for (int y = 0; y < monitor.height; ++y)
        std::memcpy(first + size_t(y) * pitch, picture.data() + size_t(y) * rowBytes, rowBytes);
}

} // namespace winshim
