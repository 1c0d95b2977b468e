#pragma once
#include "server/base/Portability.h"

#include <string>

namespace Vymora {

// The server's lines on standard output and standard error. They reach the tray and the tests through
// pipes, where the C runtime buffers fully, so every line is written whole in one call and flushed at
// once: lines from different threads never interleave and none waits in a buffer. The newline is added
// here; the formats and texts passed in do not end with one.
void logOut(const char *format, ...) VYMORA_PRINTF_FORMAT(1, 2);
void logErr(const char *format, ...) VYMORA_PRINTF_FORMAT(1, 2);
// The same for a line built beforehand, written as it is. Text in a char buffer goes here or through
// "%s": passed as the format, a '%' in it would be read as a conversion.
void logOut(const std::string &line);
void logErr(const std::string &line);
// Several whole lines, each already ending in a newline, written as one block on standard output.
void logOutBlock(const std::string &lines);

} // namespace Vymora
