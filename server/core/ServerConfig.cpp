/*
 * Hands out one shared, mutable ServerConfig, built on the first call.
 */
#include "server/core/ServerConfig.h"

namespace Vymora {

ServerConfig &serverConfig()
{
    static ServerConfig config;
    return config;
}

} // namespace Vymora
