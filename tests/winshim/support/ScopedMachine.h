#pragma once
#include "winshim/machine/MachineJson.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// Points WINSHIM_MACHINE at a machine file in a temporary folder of its own for the life of the object,
// and changes that machine the way a test changes a running program's: under the file's lock. The
// folder, with the framebuffer files and named objects beside the machine, goes with the object.
class ScopedMachine {
public:
    explicit ScopedMachine(const std::string &json = "{}");
    ~ScopedMachine();
    ScopedMachine(const ScopedMachine &) = delete;
    ScopedMachine &operator=(const ScopedMachine &) = delete;
    const std::string &path() const { return path_; }
    const std::string &folder() const { return folder_; }

    void edit(const std::function<void(winshim::Json &machine)> &change);
    void setFault(const std::string &api, winshim::Json fault);

    // A monitor entry for "monitors"; the members not given take the stand-in's defaults.
    static winshim::Json monitor(const std::string &name, int x, int y, int width, int height);
    // Replaces "monitors", and gives each monitor that names a framebuffer file the picture of
    // pictures at its index (when there is one).
    void setMonitors(const winshim::Json &monitors, const std::vector<std::vector<uint8_t>> &pictures = {});
    // Writes picture into monitor's framebuffer file and appends a present of the dirty rectangles
    // ([left, top, right, bottom] each) and moves ([sourceX, sourceY, left, top, right, bottom] each),
    // both under the machine's lock. Returns the present's sequence number.
    int64_t present(int monitor, const std::vector<uint8_t> &picture, const winshim::Json &dirty,
                    const winshim::Json &moves = winshim::Json::array());
    // Machines of displays, as their "monitors" member: a laptop (its built-in 1920x1200 panel at 150 %,
    // primary, and a 2560x1440 monitor to its right), the panel alone, and two 1920x1080 monitors
    // mirrored (one clone group at the origin).
    static winshim::Json laptopMonitors();
    static winshim::Json panelMonitors();
    static winshim::Json mirroredMonitors();
    // The lid shut or opened, and the PC waking up, as windows registered for them are told.
    void setLid(bool open);
    void resume();
    // Plays another program's copy: the clipboard's contents become contents ({"text": UTF-8} and/or
    // {"image": hex bytes}), written into the files the clipboard names as the stand-in writes them,
    // the clipboard has no owner, and its sequence number steps, under the machine's lock. Returns the
    // new sequence number.
    int64_t copyToClipboard(const winshim::Json &contents);
    // Another program keeps the clipboard open (true) or lets it go.
    void holdClipboardOpen(bool held);
    // The clipboard member as the file holds it now, with the contents of the files it names as
    // "text" (UTF-8) and "image" (hex bytes).
    winshim::Json clipboard();
    // Puts a cursor into the "cursors" table under handle: entry's members, and the colour pixels
    // (B, G, R, A, straight alpha; none for a monochrome cursor) and mask bytes in files beside the
    // machine. Writing the same handle again gives it another shape.
    void setCursor(uint64_t handle, winshim::Json entry, const std::vector<uint8_t> &colour,
                   const std::vector<uint8_t> &mask);
    // The pointer shows handle at (x, y), or nothing while hidden.
    void setPointer(int x, int y, uint64_t handle, bool visible = true);
    // What the stand-in observed, after flushing what this process counted.
    winshim::Json observed();

private:
    std::string folder_;
    std::string path_;
    std::string previous_;
    bool hadPrevious_ = false;
};
