/*
 * Makes the capture plugin the server runs with: a test pattern of the configured size when the
 * configuration asks for one, else the Windows capture. It does not call start(); that is left to
 * the caller.
 */
#include "server/platform/CaptureFactory.h"

#include "server/base/Log.h"
#include "server/base/ServerConfig.h"
#include "server/platform/windows/TestPatternCapture.h"
#include "server/platform/windows/WinCapture.h"

namespace Vymora {

std::unique_ptr<SysCapture> createCapture()
{
    const ServerConfig &config = serverConfig();
    if (config.testPattern) {
        logOut("loaded test pattern: %dx%d", config.testPatternWidth, config.testPatternHeight);
        return std::make_unique<TestPatternCapture>(config.testPatternWidth, config.testPatternHeight);
    }
    logOut("loaded plugin: VyWinCapture");
    return std::make_unique<WinCapture>();
}

} // namespace Vymora
