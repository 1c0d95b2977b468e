#pragma once
#include "winapi.h"

#include <string>

namespace Vymora {

// UTF-16 to UTF-8 and back through the system's converter; empty for empty input and when the
// conversion fails.
std::string toUtf8(const WString &wide);
WString fromUtf8(const std::string &utf8);

} // namespace Vymora
