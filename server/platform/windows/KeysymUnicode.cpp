#include "server/platform/windows/KeysymUnicode.h"

#include <algorithm>
#include <iterator>

namespace Vymora {

namespace {

struct KeysymCodePoint {
    uint32_t keysym;
    uint32_t codepoint;
};

bool operator<(const KeysymCodePoint &entry, uint32_t keysym)
{
    return entry.keysym < keysym;
}

const KeysymCodePoint legacyKeysyms[] = {
#include "server/platform/windows/KeysymTable.inc"
};

// The dead keys 0xFE50-0xFE5F by their spacing accents: a client that sends a dead key as it is (rather
// than the character it composed) still types the accent instead of nothing.
const uint32_t deadKeyAccents[16] = {
    0x0060, 0x00B4, 0x005E, 0x007E, 0x00AF, 0x02D8, 0x02D9, 0x00A8,
    0x02DA, 0x02DD, 0x02C7, 0x00B8, 0x02DB, 0x037A, 0x309B, 0x309C,
};

bool tableCodePoint(uint32_t keysym, uint32_t &codepoint)
{
    const auto found = std::lower_bound(std::begin(legacyKeysyms), std::end(legacyKeysyms), keysym);
    if (found == std::end(legacyKeysyms) || found->keysym != keysym)
        return false;
    codepoint = found->codepoint;
    return true;
}

// A client can name any number in the Unicode keysym range; what is no character there (controls,
// surrogate halves, noncharacters) would reach the focused program as a broken or invisible keystroke.
bool isCharacter(uint32_t codepoint)
{
    if (codepoint < 0x20 || (codepoint >= 0x7F && codepoint <= 0x9F))
        return false;
    if (codepoint >= 0xD800 && codepoint <= 0xDFFF)
        return false;
    if (codepoint >= 0xFDD0 && codepoint <= 0xFDEF)
        return false;
    return (codepoint & 0xFFFE) != 0xFFFE;
}

} // namespace

bool keysymToUnicode(uint32_t keysym, uint32_t &codepoint)
{
    if (keysym >= 0x20 && keysym <= 0xFF) {
        codepoint = keysym;
        return true;
    }
    if (keysym >= 0x1000000 && keysym <= 0x110FFFF) {
        codepoint = keysym & 0xFFFFFF;
        return isCharacter(codepoint);
    }
    if (keysym >= 0xFE50 && keysym <= 0xFE5F) {
        codepoint = deadKeyAccents[keysym - 0xFE50];
        return true;
    }
    return tableCodePoint(keysym, codepoint);
}

} // namespace Vymora
