#pragma once
#include "winapi.h"

#include <string>

namespace Vymora {

// The programs' small state files under $LOCALAPPDATA\Halvorne Vare. Failures are silent:
// a file that cannot be read is treated as missing, one that cannot be written is simply not there.

// The file's path, with its folder created; empty (and nothing created) without LOCALAPPDATA.
WString stateFilePath(const WCHAR *fileName);
// The whole file, at most 1023 bytes of it.
bool readStateFile(const WString &path, std::string &text);
// Replaces the file with text; nothing is written for an empty text.
void writeStateFile(const WString &path, const std::string &text);
// ASCII for the files: every UTF-16 unit above 127 becomes '?'.
std::string asciiName(const WString &name);
// A name read back: each byte one unit, sign-extended as a plain char is.
WString nameFromBytes(const char *bytes);

} // namespace Vymora
