// The pill behind a flat footer button, with a soft bloom outside it while the skin has effects.
import QtQuick

Item {
    id: mist

    property bool hover: false

    readonly property color pillFill: hover ? skin.color.mistFillHover : skin.color.mistFill
    readonly property color pillBorder: hover ? skin.color.mistBorderHover : skin.color.mistBorder

    anchors.fill: parent

    // The shape the glow is made from: the pill, in an item with room around it for the glow.
    Item {
        id: shape
        x: -5
        y: -5
        width: mist.width + 10
        height: mist.height + 10
        visible: false

        Rectangle {
            x: 4
            y: 4
            width: mist.width + 2
            height: mist.height + 2
            radius: height / 2
            color: mist.pillFill
            border.width: 1.3
            border.color: mist.pillBorder
            antialiasing: true
        }
    }

    // The same pill, opaque: what the glow is kept out of.
    Item {
        id: solid
        anchors.fill: shape
        visible: false

        Rectangle {
            x: 4
            y: 4
            width: mist.width + 2
            height: mist.height + 2
            radius: height / 2
            color: "black"
            antialiasing: true
        }
    }

    VyBloom {
        anchors.fill: shape
        source: shape
        mask: solid
        color: skin.color.mistGlow
        strength: mist.hover ? 0.75 : 0.65
    }

    Rectangle {
        x: -1
        y: -1
        width: mist.width + 2
        height: mist.height + 2
        radius: height / 2
        color: mist.pillFill
        border.width: skin.effects ? 1.3 : 1
        border.color: mist.pillBorder
        antialiasing: true
    }
}
