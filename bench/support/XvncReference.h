#pragma once
// TigerVNC's Xvnc as the reference beside the end-to-end benchmarks: a server of its own on a free
// display and a loopback port, showing a picture that a small X client (xvnc_presenter.py beside this
// file) puts on it and repaints on request with the same pixels the benchmark presents on its
// simulated monitor.
#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace Vymora {
namespace Bench {

class XvncReference {
public:
    // Starts the server on the loopback port and the presenter, which shows picture (width x height,
    // four bytes a pixel, blue first); region is the square (left, top, side) that present() repaints,
    // with the pictures of regions (side x side pixels each, one after another) in turn.
    XvncReference(uint16_t port, const std::vector<uint8_t> &picture, int32_t width, int32_t height, int32_t left,
                  int32_t top, int32_t side, const std::vector<uint8_t> &regions);
    ~XvncReference();
    XvncReference(const XvncReference &) = delete;
    XvncReference &operator=(const XvncReference &) = delete;

    // Why the reference is not there (no Xvnc, it did not start); empty when it runs.
    const std::string &missing() const { return why; }
    uint16_t port() const { return rfbPort; }

    // Repaints the region with picture number modulo the count of regions, number in its first pixel
    // (blue, green, red: its low three bytes); returns once the server has drawn it.
    bool present(int64_t number);
    // The server's process.
    pid_t pid() const { return server; }

private:
    bool startServer(int32_t width, int32_t height);
    bool startPresenter(const std::vector<uint8_t> &picture, int32_t width, int32_t height, int32_t left,
                        int32_t top, int32_t side, const std::vector<uint8_t> &regions);
    bool readLine(std::string &line);

    std::string why;
    std::string folder;
    std::string display;
    uint16_t rfbPort = 0;
    pid_t server = -1;
    pid_t presenter = -1;
    FILE *toPresenter = nullptr;
    FILE *fromPresenter = nullptr;
};

} // namespace Bench
} // namespace Vymora
