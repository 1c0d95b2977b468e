#pragma once
#include "server/platform/SysClip.h"

#include <cstdint>
#include <string>

namespace Vymora {

// A client's text on its way to the clipboard: its bytes as the client sent them, and where it stands
// among all clients' texts by the moment its last byte was read.
struct ClientText {
    std::string bytes;
    SysClip::Encoding encoding = SysClip::Encoding::Utf8;
    // Larger for a text completed later.
    uint64_t arrival = 0;
};

} // namespace Vymora
