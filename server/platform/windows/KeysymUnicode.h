#pragma once
#include <cstdint>

namespace Vymora {

// The character an X keysym stands for: Latin-1 keysyms are their own code points, 0x01000000 plus a
// code point is that code point when it is a character (no control, surrogate half or noncharacter),
// the legacy keysyms of the other scripts (Latin-2 to Greek, the euro sign, ...) come from a table
// generated from the X11 keysym definitions, and a dead key gives its accent as a character of its
// own. False for keysyms without a character (function keys, modifiers).
bool keysymToUnicode(uint32_t keysym, uint32_t &codepoint);

} // namespace Vymora
