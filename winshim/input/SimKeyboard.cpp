#include "winshim/input/SimKeyboard.h"

#include "winshim/machine/Machine.h"

#include <string>

namespace winshim {

namespace {

// Keys that type no character: the same scan code in both layouts.
struct FixedKey {
    uint8_t vk;
    uint8_t scan;
};

const FixedKey fixedKeys[] = {
    {0x08, 0x0E}, {0x09, 0x0F}, {0x0C, 0x4C}, {0x0D, 0x1C}, {0x10, 0x2A}, {0x11, 0x1D}, {0x12, 0x38},
    {0x13, 0x45}, {0x14, 0x3A}, {0x1B, 0x01}, {0x20, 0x39}, {0x21, 0x49}, {0x22, 0x51}, {0x23, 0x4F},
    {0x24, 0x47}, {0x25, 0x4B}, {0x26, 0x48}, {0x27, 0x4D}, {0x28, 0x50}, {0x2C, 0x54}, {0x2D, 0x52},
    {0x2E, 0x53}, {0x5B, 0x5B}, {0x5C, 0x5C}, {0x5D, 0x5D}, {0x60, 0x52}, {0x61, 0x4F}, {0x62, 0x50},
    {0x63, 0x51}, {0x64, 0x4B}, {0x65, 0x4C}, {0x66, 0x4D}, {0x67, 0x47}, {0x68, 0x48}, {0x69, 0x49},
    {0x6A, 0x37}, {0x6B, 0x4E}, {0x6D, 0x4A}, {0x6E, 0x53}, {0x6F, 0x35}, {0x70, 0x3B}, {0x71, 0x3C},
    {0x72, 0x3D}, {0x73, 0x3E}, {0x74, 0x3F}, {0x75, 0x40}, {0x76, 0x41}, {0x77, 0x42}, {0x78, 0x43},
    {0x79, 0x44}, {0x7A, 0x57}, {0x7B, 0x58}, {0x7C, 0x64}, {0x7D, 0x65}, {0x7E, 0x66}, {0x7F, 0x67},
    {0x80, 0x68}, {0x81, 0x69}, {0x82, 0x6A}, {0x83, 0x6B}, {0x84, 0x6C}, {0x85, 0x6D}, {0x86, 0x6E},
    {0x87, 0x76}, {0x90, 0x45}, {0x91, 0x46}, {0xA0, 0x2A}, {0xA1, 0x36}, {0xA2, 0x1D}, {0xA3, 0x1D},
    {0xA4, 0x38}, {0xA5, 0x38},
};

const SimKey usKeys[] = {
    {0x29, 0xC0, u'`', u'~', 0},   {0x02, '1', u'1', u'!', 0},    {0x03, '2', u'2', u'@', 0},
    {0x04, '3', u'3', u'#', 0},    {0x05, '4', u'4', u'$', 0},    {0x06, '5', u'5', u'%', 0},
    {0x07, '6', u'6', u'^', 0},    {0x08, '7', u'7', u'&', 0},    {0x09, '8', u'8', u'*', 0},
    {0x0A, '9', u'9', u'(', 0},    {0x0B, '0', u'0', u')', 0},    {0x0C, 0xBD, u'-', u'_', 0},
    {0x0D, 0xBB, u'=', u'+', 0},   {0x10, 'Q', u'q', u'Q', 0},    {0x11, 'W', u'w', u'W', 0},
    {0x12, 'E', u'e', u'E', 0},    {0x13, 'R', u'r', u'R', 0},    {0x14, 'T', u't', u'T', 0},
    {0x15, 'Y', u'y', u'Y', 0},    {0x16, 'U', u'u', u'U', 0},    {0x17, 'I', u'i', u'I', 0},
    {0x18, 'O', u'o', u'O', 0},    {0x19, 'P', u'p', u'P', 0},    {0x1A, 0xDB, u'[', u'{', 0},
    {0x1B, 0xDD, u']', u'}', 0},   {0x2B, 0xDC, u'\\', u'|', 0},  {0x1E, 'A', u'a', u'A', 0},
    {0x1F, 'S', u's', u'S', 0},    {0x20, 'D', u'd', u'D', 0},    {0x21, 'F', u'f', u'F', 0},
    {0x22, 'G', u'g', u'G', 0},    {0x23, 'H', u'h', u'H', 0},    {0x24, 'J', u'j', u'J', 0},
    {0x25, 'K', u'k', u'K', 0},    {0x26, 'L', u'l', u'L', 0},    {0x27, 0xBA, u';', u':', 0},
    {0x28, 0xDE, u'\'', u'"', 0},  {0x2C, 'Z', u'z', u'Z', 0},    {0x2D, 'X', u'x', u'X', 0},
    {0x2E, 'C', u'c', u'C', 0},    {0x2F, 'V', u'v', u'V', 0},    {0x30, 'B', u'b', u'B', 0},
    {0x31, 'N', u'n', u'N', 0},    {0x32, 'M', u'm', u'M', 0},    {0x33, 0xBC, u',', u'<', 0},
    {0x34, 0xBE, u'.', u'>', 0},   {0x35, 0xBF, u'/', u'?', 0},   {0x56, 0xE2, u'\\', u'|', 0},
    {0x39, 0x20, u' ', u' ', 0},
};

const SimKey germanKeys[] = {
    {0x29, 0xDC, u'^', u'\u00B0', 0},  {0x02, '1', u'1', u'!', 0},         {0x03, '2', u'2', u'"', u'\u00B2'},
    {0x04, '3', u'3', u'\u00A7', u'\u00B3'}, {0x05, '4', u'4', u'$', 0},   {0x06, '5', u'5', u'%', 0},
    {0x07, '6', u'6', u'&', 0},        {0x08, '7', u'7', u'/', u'{'},      {0x09, '8', u'8', u'(', u'['},
    {0x0A, '9', u'9', u')', u']'},     {0x0B, '0', u'0', u'=', u'}'},      {0x0C, 0xDB, u'\u00DF', u'?', u'\\'},
    {0x0D, 0xDD, u'\u00B4', u'`', 0},  {0x10, 'Q', u'q', u'Q', u'@'},      {0x11, 'W', u'w', u'W', 0},
    {0x12, 'E', u'e', u'E', u'\u20AC'}, {0x13, 'R', u'r', u'R', 0},        {0x14, 'T', u't', u'T', 0},
    {0x15, 'Z', u'z', u'Z', 0},        {0x16, 'U', u'u', u'U', 0},         {0x17, 'I', u'i', u'I', 0},
    {0x18, 'O', u'o', u'O', 0},        {0x19, 'P', u'p', u'P', 0},         {0x1A, 0xBA, u'\u00FC', u'\u00DC', 0},
    {0x1B, 0xBB, u'+', u'*', u'~'},    {0x2B, 0xBF, u'#', u'\'', 0},       {0x1E, 'A', u'a', u'A', 0},
    {0x1F, 'S', u's', u'S', 0},        {0x20, 'D', u'd', u'D', 0},         {0x21, 'F', u'f', u'F', 0},
    {0x22, 'G', u'g', u'G', 0},        {0x23, 'H', u'h', u'H', 0},         {0x24, 'J', u'j', u'J', 0},
    {0x25, 'K', u'k', u'K', 0},        {0x26, 'L', u'l', u'L', 0},         {0x27, 0xC0, u'\u00F6', u'\u00D6', 0},
    {0x28, 0xDE, u'\u00E4', u'\u00C4', 0}, {0x56, 0xE2, u'<', u'>', u'|'}, {0x2C, 'Y', u'y', u'Y', 0},
    {0x2D, 'X', u'x', u'X', 0},        {0x2E, 'C', u'c', u'C', 0},         {0x2F, 'V', u'v', u'V', 0},
    {0x30, 'B', u'b', u'B', 0},        {0x31, 'N', u'n', u'N', 0},         {0x32, 'M', u'm', u'M', u'\u00B5'},
    {0x33, 0xBC, u',', u';', 0},       {0x34, 0xBE, u'.', u':', 0},        {0x35, 0xBD, u'-', u'_', 0},
    {0x39, 0x20, u' ', u' ', 0},
};

const SimLayout usLayout{0x04090409, usKeys, sizeof usKeys / sizeof usKeys[0]};
const SimLayout germanLayout{0x04070407, germanKeys, sizeof germanKeys / sizeof germanKeys[0]};

} // namespace

const SimLayout &simLayout()
{
    const std::string name = textOf(member(machineSetting("keyboard"), "layout"));
    return name == "de-DE" ? germanLayout : usLayout;
}

unsigned scanOfVirtualKey(const SimLayout &layout, unsigned vk)
{
    for (size_t i = 0; i < layout.count; ++i)
        if (layout.keys[i].vk == vk)
            return layout.keys[i].scan;
    for (const FixedKey &key : fixedKeys)
        if (key.vk == vk)
            return key.scan;
    return 0;
}

bool simCapsLock()
{
    return boolOf(member(machineSetting("keyboard"), "capsLock"));
}

void toggleSimCapsLock()
{
    // Read before the file is locked: a machine file without the member starts from the default one.
    const Json current = machineSetting("keyboard");
    updateMachine([&](Json &machine) {
        Json &keyboard = machine["keyboard"];
        if (!keyboard.is_object())
            keyboard = current.is_object() ? current : Json::object();
        keyboard["capsLock"] = !boolOf(member(keyboard, "capsLock"));
    });
}

} // namespace winshim
