/*
 * Answers the taskbar query from the machine file, turning an edge name and a list of corners into
 * the structure's fields; a planned fault comes before the settings.
 */
#include "winshim/shell/WinAppBar.h"

#include "winshim/machine/Machine.h"

namespace {

UINT edgeNamed(const std::string &name)
{
    if (name == "left")
        return ABE_LEFT;
    if (name == "top")
        return ABE_TOP;
    if (name == "right")
        return ABE_RIGHT;
    // Any name but the three above counts as the bottom edge.
    return ABE_BOTTOM;
}

RECT rectOf(const winshim::Json &corners)
{
    const winshim::Json &list = winshim::elements(corners);
    // Corners missing from a short list become 0: [0, 1040] gives 0, 1040, 0, 0.
    auto at = [&list](size_t index) { return LONG(index < list.size() ? winshim::intOf(list[index]) : 0); };
    return RECT{at(0), at(1), at(2), at(3)};
}

} // namespace

UINT_PTR WINAPI SHAppBarMessage(DWORD message, APPBARDATA *data)
{
    if (message != ABM_GETTASKBARPOS || !data || data->cbSize != sizeof(APPBARDATA))
        return FALSE;
    winshim::Json fault;
    if (winshim::takeFault("SHAppBarMessage", fault))
        return UINT_PTR(winshim::intOf(winshim::member(fault, "result"), FALSE));
    const winshim::Json &taskbar = winshim::machineSetting("taskbar");
    if (!taskbar.is_object())
        return FALSE;
    data->uEdge = edgeNamed(winshim::textOf(winshim::member(taskbar, "edge")));
    data->rc = rectOf(winshim::member(taskbar, "rect"));
    return TRUE;
}
