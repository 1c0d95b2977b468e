#include "winshim/support/ScopedMachine.h"

#include "winshim/machine/Machine.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>

using winshim::Json;

namespace {

// The temporary stream is destroyed at the end of the statement, which flushes and closes the file
// before the function returns.
void writeFile(const std::string &path, const void *bytes, size_t size)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(static_cast<const char *>(bytes),
                                                                   std::streamsize(size));
}

} // namespace

ScopedMachine::ScopedMachine(const std::string &json)
{
    char pattern[] = "/tmp/winshim-machine-XXXXXX";
    folder_ = mkdtemp(pattern) ? pattern : "/tmp";
    path_ = folder_ + "/machine.json";
    writeFile(path_, json.data(), json.size());
    // The value is copied into previous_ before setenv runs, because setenv may invalidate the
    // pointer getenv returned. An unset variable is remembered apart from an empty one, so that it
    // can be unset again.
    const char *previous = std::getenv("WINSHIM_MACHINE");
    hadPrevious_ = previous != nullptr;
    previous_ = previous ? previous : "";
    setenv("WINSHIM_MACHINE", path_.c_str(), 1);
}

ScopedMachine::~ScopedMachine()
{
    // Comes first, while the variable still names this machine and the folder still exists.
    winshim::flushObserved();
    if (hadPrevious_)
        setenv("WINSHIM_MACHINE", previous_.c_str(), 1);
    else
        unsetenv("WINSHIM_MACHINE");
    // With an error code passed, a failed removal is reported there instead of thrown out of a
    // destructor.
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
}

void ScopedMachine::edit(const std::function<void(Json &machine)> &change)
{
    winshim::updateMachineAt(path_, change);
}

// Creates "faults" when it is missing, and replaces an earlier fault for the same api.
void ScopedMachine::setFault(const std::string &api, Json fault)
{
    edit([&](Json &machine) { machine["faults"][api] = std::move(fault); });
}

// Writes the shape files first and the table entry last, so the table does not name a file before
// it is there. If the first call is for handle 7, the files are cursor7.1.colour and
// cursor7.1.mask. An empty colour or mask writes no file and leaves that member of entry as given.
// Older files stay until the folder goes.
void ScopedMachine::setCursor(uint64_t handle, Json entry, const std::vector<uint8_t> &colour,
                              const std::vector<uint8_t> &mask)
{
    const std::string stem = "cursor" + std::to_string(handle);
    // A new name each time, so that a reader never sees a new table beside an old file.
    static int generation = 0;
    const std::string suffix = "." + std::to_string(++generation);
    const auto write = [&](const std::string &name, const std::vector<uint8_t> &bytes) {
        std::ofstream out(folder_ + "/" + name, std::ios::binary);
        out.write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
    };
    if (!colour.empty()) {
        write(stem + suffix + ".colour", colour);
        entry["colour"] = stem + suffix + ".colour";
    }
    if (!mask.empty()) {
        write(stem + suffix + ".mask", mask);
        entry["mask"] = stem + suffix + ".mask";
    }
    edit([&](Json &machine) { machine["cursors"][std::to_string(handle)] = entry; });
}

void ScopedMachine::setPointer(int x, int y, uint64_t handle, bool visible)
{
    edit([&](Json &machine) {
        machine["pointer"] = Json{{"x", x}, {"y", y}, {"cursor", handle}, {"visible", visible}};
    });
}

Json ScopedMachine::monitor(const std::string &name, int x, int y, int width, int height)
{
    return Json{{"name", name}, {"x", x}, {"y", y}, {"width", width}, {"height", height}};
}

void ScopedMachine::setMonitors(const Json &monitors, const std::vector<std::vector<uint8_t>> &pictures)
{
    edit([&](Json &machine) {
        machine["monitors"] = monitors;
        // Stops at the shorter of the two lists; a monitor that names no framebuffer file has its
        // picture skipped.
        for (size_t i = 0; i < pictures.size() && i < monitors.size(); ++i) {
            const std::string file = winshim::textOf(winshim::member(monitors[i], "framebuffer"));
            if (!file.empty())
                writeFile(folder_ + "/" + file, pictures[i].data(), pictures[i].size());
        }
    });
}

int64_t ScopedMachine::present(int monitor, const std::vector<uint8_t> &picture, const Json &dirty,
                               const Json &moves)
{
    int64_t sequence = 0;
    edit([&](Json &machine) {
        // monitor is the zero-based index in "monitors", not the number in the display's name.
        Json &entry = machine["monitors"][size_t(monitor)];
        const std::string file = winshim::textOf(winshim::member(entry, "framebuffer"));
        if (!file.empty())
            writeFile(folder_ + "/" + file, picture.data(), picture.size());
        Json &presents = entry["presents"];
        if (!presents.is_array())
            presents = Json::array();
        // Counts on from the last present, not from the length of the list: the first gets 1, and
        // one after sequence 4 gets 5.
        sequence = presents.empty() ? 1 : winshim::intOf(winshim::member(presents.back(), "sequence")) + 1;
        presents.push_back(Json{{"sequence", sequence}, {"dirty", dirty}, {"moves", moves}});
    });
    return sequence;
}

namespace {

Json builtInPanel()
{
    Json panel = ScopedMachine::monitor("\\\\.\\DISPLAY1", 0, 0, 1920, 1200);
    panel["builtIn"] = true;
    panel["primary"] = true;
    // 144 dpi is 150 % of the standard 96.
    panel["dpi"] = 144;
    panel["description"] = "Built-in Panel";
    panel["devicePath"] = "\\\\?\\DISPLAY#HTS1920#4&1a2b3c4d&0&UID4352#{e6f07b5f-ee97-4a90-b076-33f57bf4eaa7}";
    return panel;
}

// The number goes into the name, the description and the device path, so each number gives a
// distinct monitor: 2 makes DISPLAY2, EXT0002 and UID4354. The top edge is always at 0.
Json externalMonitor(int number, int x, int width, int height)
{
    const std::string n = std::to_string(number);
    Json m = ScopedMachine::monitor("\\\\.\\DISPLAY" + n, x, 0, width, height);
    m["description"] = "External Monitor " + n;
    m["devicePath"] = "\\\\?\\DISPLAY#EXT000" + n + "#5&0&UID" + std::to_string(4352 + number)
        + "#{e6f07b5f-ee97-4a90-b076-33f57bf4eaa7}";
    return m;
}

} // namespace

Json ScopedMachine::laptopMonitors()
{
    // The second monitor starts at x 1920, exactly where the 1920 pixel wide panel ends.
    return Json::array({builtInPanel(), externalMonitor(2, 1920, 2560, 1440)});
}

Json ScopedMachine::panelMonitors()
{
    return Json::array({builtInPanel()});
}

Json ScopedMachine::mirroredMonitors()
{
    // Both monitors cover the same rectangle at the origin, which is what makes them mirrored;
    // only the first is primary.
    Json first = externalMonitor(1, 0, 1920, 1080);
    first["primary"] = true;
    return Json::array({first, externalMonitor(2, 0, 1920, 1080)});
}

void ScopedMachine::setLid(bool open)
{
    edit([&](Json &machine) { machine["lid"] = open ? "open" : "shut"; });
}

void ScopedMachine::resume()
{
    // A count rather than a flag, so that a second wake-up also changes the file.
    edit([](Json &machine) { machine["resume"] = winshim::intOf(winshim::member(machine, "resume")) + 1; });
}

namespace {

// The clipboard's contents as files beside the machine file: text as UTF-8, an image as its bytes,
// the way the stand-in keeps them. Tests give and read images as hex.
struct ClipboardFormat {
    // member is the name tests use for the contents, fileMember the machine's member that holds
    // the file name, and file that name. hex marks contents that tests give as hex digits.
    const char *member;
    const char *fileMember;
    const char *file;
    bool hex;
};
const ClipboardFormat clipboardFormats[] = {{"text", "textFile", "clipboard.text", false},
                                            {"image", "imageFile", "clipboard.image", true}};

// Takes two digits at a time and drops an odd one at the end: "4a4b5" gives the bytes 0x4a and
// 0x4b. A pair that does not start with a hex digit makes stoi throw.
std::string bytesOfHex(const std::string &hex)
{
    std::string bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes += char(std::stoi(hex.substr(i, 2), nullptr, 16));
    return bytes;
}

std::string hexOf(const std::string &bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    // Unsigned, so that bytes from 0x80 up do not become negative indexes: 0xe9 gives "e9".
    for (unsigned char c : bytes) {
        hex += digits[c >> 4];
        hex += digits[c & 15];
    }
    return hex;
}

} // namespace

int64_t ScopedMachine::copyToClipboard(const Json &contents)
{
    int64_t sequence = 0;
    edit([&](Json &machine) {
        Json &clipboard = machine["clipboard"];
        if (!clipboard.is_object())
            clipboard = Json::object();
        // The other program emptied the clipboard with no window of its own.
        clipboard.erase("owner");
        for (const ClipboardFormat &f : clipboardFormats) {
            // Removed before contents is looked at, so a format the new copy lacks disappears:
            // copying only text also drops an earlier image.
            clipboard.erase(f.fileMember);
            const Json &value = winshim::member(contents, f.member);
            if (!value.is_string())
                continue;
            const std::string bytes = f.hex ? bytesOfHex(value.get<std::string>()) : value.get<std::string>();
            writeFile(folder_ + "/" + f.file, bytes.data(), bytes.size());
            clipboard[f.fileMember] = f.file;
        }
        sequence = winshim::intOf(winshim::member(clipboard, "sequence")) + 1;
        clipboard["sequence"] = sequence;
    });
    return sequence;
}

void ScopedMachine::holdClipboardOpen(bool held)
{
    edit([&](Json &machine) { machine["clipboard"]["heldOpen"] = held; });
}

Json ScopedMachine::clipboard()
{
    // A local copy, so the "text" and "image" members added below do not reach the machine file.
    Json clipboard = winshim::machineSetting("clipboard");
    for (const ClipboardFormat &f : clipboardFormats) {
        const Json &file = winshim::member(clipboard, f.fileMember);
        if (!file.is_string())
            continue;
        const std::string bytes = winshim::readBesideMachine(file.get<std::string>());
        clipboard[f.member] = f.hex ? hexOf(bytes) : bytes;
    }
    return clipboard;
}

Json ScopedMachine::observed()
{
    winshim::flushObserved();
    return winshim::machineSetting("observed");
}
