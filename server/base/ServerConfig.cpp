/*
 * Holds the single configuration object, built on the first call.
 */
#include "server/base/ServerConfig.h"

namespace Vymora {

ServerConfig &serverConfig()
{
    static ServerConfig config;
    return config;
}

} // namespace Vymora
