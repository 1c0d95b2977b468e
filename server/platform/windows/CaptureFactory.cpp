#include "server/platform/CaptureFactory.h"

#include "server/core/ServerConfig.h"
#include "server/platform/windows/TestPatternCapture.h"

#include <cstdio>

namespace Vymora {

std::unique_ptr<SysCapture> createCapture()
{
    const ServerConfig &config = serverConfig();
    if (!config.testPattern) {
        std::fprintf(stderr, "cannot load capture plugin: desktop capture is not available in this build (use -T)\n");
        std::fflush(stderr);
        return nullptr;
    }
    std::printf("loaded test pattern: %dx%d\n", config.testPatternWidth, config.testPatternHeight);
    std::fflush(stdout);
    return std::make_unique<TestPatternCapture>(config.testPatternWidth, config.testPatternHeight);
}

} // namespace Vymora
