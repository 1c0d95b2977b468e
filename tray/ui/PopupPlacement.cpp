#include "tray/ui/PopupPlacement.h"

#include "common/windows/WindowsBuild.h"

#include "winapi.h"

#include <QScreen>

#include <algorithm>

namespace {

Qt::Edge shellTaskbarEdge()
{
    APPBARDATA data{};
    data.cbSize = sizeof(data);
    if (!SHAppBarMessage(ABM_GETTASKBARPOS, &data))
        return Qt::BottomEdge;
    switch (data.uEdge) {
    case ABE_LEFT:
        return Qt::LeftEdge;
    case ABE_TOP:
        return Qt::TopEdge;
    case ABE_RIGHT:
        return Qt::RightEdge;
    default:
        return Qt::BottomEdge;
    }
}

bool usableWithin(const QRect &geometry, const QRect &available)
{
    return !available.isEmpty() && geometry.contains(available);
}

} // namespace

const char *taskbarEdgeName(Qt::Edge edge)
{
    switch (edge) {
    case Qt::TopEdge:
        return "top";
    case Qt::LeftEdge:
        return "left";
    case Qt::RightEdge:
        return "right";
    case Qt::BottomEdge:
        break;
    }
    return "bottom";
}

Qt::Edge taskbarEdge(QScreen *screen)
{
    const Qt::Edge shellEdge = shellTaskbarEdge();
    if (!screen)
        return shellEdge;
    return taskbarEdgeFromInsets(screen->geometry(), screen->availableGeometry(), shellEdge);
}

Qt::Edge taskbarEdgeFromInsets(const QRect &geometry, const QRect &available, Qt::Edge shellEdge)
{
    if (!usableWithin(geometry, available))
        return shellEdge;
    // In the order that wins a tie.
    const std::pair<int, Qt::Edge> insets[] = {
        {geometry.bottom() - available.bottom(), Qt::BottomEdge},
        {available.top() - geometry.top(), Qt::TopEdge},
        {available.left() - geometry.left(), Qt::LeftEdge},
        {geometry.right() - available.right(), Qt::RightEdge},
    };
    int largest = 0;
    Qt::Edge edge = shellEdge;
    for (const auto &[inset, side] : insets) {
        if (inset > largest) {
            largest = inset;
            edge = side;
        }
    }
    return edge;
}

int popupGap()
{
    return popupGapForBuild(Vymora::windowsBuildNumber());
}

// Windows 7 and 8 float flyouts clear of the taskbar, Windows 10 puts them against it, and Windows 11
// rounds them off with a small margin.
int popupGapForBuild(unsigned build)
{
    if (build < 10240)
        return 15;
    if (build < 22000)
        return 0;
    return 8;
}

QRect availableRect(QScreen *screen)
{
    if (!screen)
        return QRect();
    return workAreaWithin(screen->geometry(), screen->availableGeometry(), taskbarEdge(screen));
}

QRect workAreaWithin(const QRect &geometry, const QRect &available, Qt::Edge edge)
{
    if (usableWithin(geometry, available))
        return available;
    const int width = available.width() < 1 ? geometry.width() : std::min(geometry.width(), available.width());
    const int height = available.height() < 1 ? geometry.height() : std::min(geometry.height(), available.height());
    if (edge == Qt::TopEdge)
        return QRect(geometry.left(), geometry.bottom() + 1 - height, width, height);
    if (edge == Qt::LeftEdge)
        return QRect(geometry.right() + 1 - width, geometry.top(), width, height);
    return QRect(geometry.topLeft(), QSize(width, height));
}

QRect taskbarRect(const QRect &screenGeometry, const QRect &workArea, Qt::Edge edge)
{
    const QRect &geo = screenGeometry;
    switch (edge) {
    case Qt::TopEdge:
        return QRect(geo.left(), geo.top(), geo.width(), workArea.top() - geo.top());
    case Qt::LeftEdge:
        return QRect(geo.left(), geo.top(), workArea.left() - geo.left(), geo.height());
    case Qt::RightEdge:
        return QRect(workArea.right() + 1, geo.top(), geo.right() - workArea.right(), geo.height());
    case Qt::BottomEdge:
        break;
    }
    return QRect(geo.left(), workArea.bottom() + 1, geo.width(), geo.bottom() - workArea.bottom());
}

QRect iconOnTaskbar(const QRect &icon, const QRect &taskbarStrip)
{
    if (icon.isEmpty())
        return QRect();
    if (taskbarStrip.isEmpty() || taskbarStrip.intersects(icon))
        return icon;
    return QRect();
}

QPoint popupPosition(const QRect &workArea, const QSize &size, Qt::Edge edge, int gap, const QRect &icon)
{
    const QRect &room = workArea;
    const int w = size.width();
    const int h = size.height();
    int x = edge == Qt::LeftEdge ? room.left() + gap : room.right() + 1 - w - gap;
    int y = edge == Qt::TopEdge ? room.top() + gap : room.bottom() + 1 - h - gap;
    if (!icon.isEmpty()) {
        const bool horizontalTaskbar = edge == Qt::TopEdge || edge == Qt::BottomEdge;
        if (horizontalTaskbar)
            x = std::min(x, icon.right() + 1 - w);
        else
            y = std::min(y, icon.bottom() + 1 - h);
    }
    x = std::max(room.left(), std::min(room.right() + 1 - w, x));
    y = std::max(room.top(), std::min(room.bottom() + 1 - h, y));
    return QPoint(x, y);
}
