// The chrome behind a flat button or a scrolled panel: WinUI has no bloom, just a quiet filled card.
import QtQuick

Rectangle {
    property bool hover: false

    anchors.fill: parent
    radius: skin.metric.rowRadius
    color: hover ? skin.color.fillHover : skin.color.fill
    border.width: 1
    border.color: hover ? skin.color.mistBorderHover : skin.color.mistBorder
}
