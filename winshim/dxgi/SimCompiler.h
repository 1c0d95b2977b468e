#pragma once
// The stand-in compiler's code blobs: a tag and the source name the code was compiled under.
#include "winshim/base/WinBase.h"

#include <string>

namespace winshim {

std::string shaderCode(const std::string &sourceName);
// False when bytecode is no code blob of the stand-in compiler.
bool shaderNameOf(const void *bytecode, size_t length, std::string &name);

} // namespace winshim
