#include "server/platform/CaptureFactory.h"

#include "server/core/Log.h"
#include "server/core/ServerConfig.h"
#include "server/platform/windows/TestPatternCapture.h"

namespace Vymora {

std::unique_ptr<SysCapture> createCapture()
{
    const ServerConfig &config = serverConfig();
    if (!config.testPattern) {
        logErr("cannot load capture plugin: desktop capture is not available in this build (use -T)");
        return nullptr;
    }
    logOut("loaded test pattern: %dx%d", config.testPatternWidth, config.testPatternHeight);
    return std::make_unique<TestPatternCapture>(config.testPatternWidth, config.testPatternHeight);
}

} // namespace Vymora
