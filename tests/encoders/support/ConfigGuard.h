#pragma once
#include "server/base/ServerConfig.h"

namespace Vymora::Test {

// Lets a test change the process-wide configuration and puts it back afterwards.
class ConfigGuard {
public:
    ConfigGuard() : saved_(serverConfig()) {}
    ~ConfigGuard() { serverConfig() = saved_; }
    ConfigGuard(const ConfigGuard &) = delete;
    ConfigGuard &operator=(const ConfigGuard &) = delete;

    ServerConfig *operator->() { return &serverConfig(); }

private:
    ServerConfig saved_;
};

} // namespace Vymora::Test
