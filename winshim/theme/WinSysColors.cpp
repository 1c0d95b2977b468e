/*
 * Finds the index in a small table of default colours and lets the machine's settings override the
 * entry when they hold a well-formed value.
 */
#include "winshim/theme/WinSysColors.h"

#include "winshim/machine/Machine.h"

#include <cstdlib>

namespace {

struct SysColour {
    int index;
    const char *name;
    COLORREF standard;
};

constexpr SysColour sysColours[] = {
    {COLOR_WINDOW, "window", RGB(255, 255, 255)},
    {COLOR_WINDOWTEXT, "windowText", RGB(0, 0, 0)},
    {COLOR_HIGHLIGHT, "highlight", RGB(0, 120, 215)},
    {COLOR_HIGHLIGHTTEXT, "highlightText", RGB(255, 255, 255)},
};

// "#RRGGBB" as a COLORREF; false for anything else.
bool parseColour(const std::string &text, COLORREF &colour)
{
    if (text.size() != 7 || text[0] != '#')
        return false;
    char *end = nullptr;
    // "#0078D7" gives 0x0078D7 here, red on top; RGB below turns it round to 0x00D77800.
    const unsigned long rgb = std::strtoul(text.c_str() + 1, &end, 16);
    if (*end)
        return false;
    colour = RGB(BYTE(rgb >> 16), BYTE(rgb >> 8), BYTE(rgb));
    return true;
}

} // namespace

DWORD WINAPI GetSysColor(int index)
{
    const winshim::Json colours = winshim::machineSetting("sysColors");
    for (const SysColour &known : sysColours) {
        if (known.index != index)
            continue;
        COLORREF colour = known.standard;
        // The result can be ignored: parseColour leaves colour alone on failure, so the table's
        // value stands.
        parseColour(winshim::textOf(winshim::member(colours, known.name)), colour);
        return colour;
    }
    return 0;
}
