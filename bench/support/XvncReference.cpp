#include "support/XvncReference.h"

#include "support/ServerProcess.h"

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>

namespace Vymora {
namespace Bench {

namespace {

constexpr const char *ServerPath = "/usr/bin/Xvnc";

std::string presenterScript()
{
    return std::string(VY_BENCH_SUPPORT_DIR) + "/xvnc_presenter.py";
}

// The reference's messages are kept out of the benchmark's output unless asked for.
bool showsItsErrors()
{
    return std::getenv("VY_BENCH_REFERENCE_LOG") != nullptr;
}

void saveBytes(const std::string &path, const std::vector<uint8_t> &bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
}

} // namespace

XvncReference::XvncReference(uint16_t port, const std::vector<uint8_t> &picture, int32_t width, int32_t height,
                             int32_t left, int32_t top, int32_t side, const std::vector<uint8_t> &regions)
    : rfbPort(port)
{
    // A presenter that ended must not end the benchmark when it is written to.
    signal(SIGPIPE, SIG_IGN);
    if (access(ServerPath, X_OK) != 0) {
        why = "no Xvnc at /usr/bin/Xvnc";
        return;
    }
    char name[] = "/tmp/vymora-xvnc-XXXXXX";
    if (!mkdtemp(name)) {
        why = "no temporary folder";
        return;
    }
    folder = name;
    if (startServer(width, height))
        startPresenter(picture, width, height, left, top, side, regions);
}

XvncReference::~XvncReference()
{
    if (toPresenter) {
        std::fputs("\n", toPresenter);
        std::fclose(toPresenter);
    }
    if (fromPresenter)
        std::fclose(fromPresenter);
    endChild(presenter);
    endChild(server);
    if (!folder.empty()) {
        std::remove((folder + "/picture").c_str());
        std::remove((folder + "/regions").c_str());
        rmdir(folder.c_str());
    }
}

// Xvnc picks a free display itself and writes its number to the descriptor it is given.
bool XvncReference::startServer(int32_t width, int32_t height)
{
    int numberPipe[2];
    if (pipe(numberPipe) != 0) {
        why = "no pipe";
        return false;
    }
    server = startChild({ServerPath, "-displayfd", std::to_string(numberPipe[1]), "-geometry",
                         std::to_string(width) + "x" + std::to_string(height), "-depth", "24", "-SecurityTypes", "None",
                         "-rfbport", std::to_string(rfbPort), "-localhost", "-nolisten", "tcp"},
                        -1, -1, numberPipe[1], showsItsErrors());
    close(numberPipe[1]);
    FILE *numbers = fdopen(numberPipe[0], "r");
    char line[32] = {};
    const bool told = numbers && std::fgets(line, sizeof line, numbers);
    if (numbers)
        std::fclose(numbers);
    if (!told || line[0] < '0' || line[0] > '9') {
        why = "Xvnc did not start";
        return false;
    }
    display = std::string(":") + std::to_string(std::atoi(line));
    return true;
}

bool XvncReference::startPresenter(const std::vector<uint8_t> &picture, int32_t width, int32_t height, int32_t left,
                                   int32_t top, int32_t side, const std::vector<uint8_t> &regions)
{
    const std::string path = folder + "/picture";
    const std::string regionsPath = folder + "/regions";
    saveBytes(path, picture);
    saveBytes(regionsPath, regions);
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) {
        why = "no pipe";
        return false;
    }
    presenter =
        startChild({"/usr/bin/python3", presenterScript(), display, path, std::to_string(width), std::to_string(height),
                    std::to_string(left), std::to_string(top), std::to_string(side), regionsPath},
                   in[0], out[1], -1, showsItsErrors());
    close(in[0]);
    close(out[1]);
    toPresenter = fdopen(in[1], "w");
    fromPresenter = fdopen(out[0], "r");
    std::string line;
    if (!readLine(line) || line != "ready") {
        why = "the X client on Xvnc did not start" + (line.empty() ? std::string() : ": " + line);
        return false;
    }
    return true;
}

bool XvncReference::readLine(std::string &line)
{
    char text[64] = {};
    if (!fromPresenter || !std::fgets(text, sizeof text, fromPresenter))
        return false;
    line = text;
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.pop_back();
    return true;
}

bool XvncReference::present(int64_t number)
{
    if (!toPresenter)
        return false;
    std::fprintf(toPresenter, "%lld\n", static_cast<long long>(number));
    std::fflush(toPresenter);
    std::string line;
    return readLine(line) && line == "ok";
}

} // namespace Bench
} // namespace Vymora
