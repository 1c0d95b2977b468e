// The chrome behind a flat button or a scrolled panel: WinUI has no bloom, just a quiet filled card.
import QtQuick

Rectangle {
    property bool hover: false

    readonly property color pillFill: hover ? skin.color.fillHover : skin.color.fill
    readonly property color pillBorder: hover ? skin.color.mistBorderHover : skin.color.mistBorder

    anchors.fill: parent
    radius: skin.metric.rowRadius
    color: pillFill
    border.width: 1
    border.color: pillBorder
}
