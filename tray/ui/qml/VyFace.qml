// The face of a control: fill, edge and focus ring. No flat control draws with it; it is here so
// the name resolves under every skin.
import QtQuick

Item {
    id: face

    property real radius: skin.metric.buttonRadius
    property color fill: "transparent"
    property bool accented: false
    property bool stroked: true
    property bool elevated: true
    property bool focused: false

    Rectangle {
        anchors.fill: parent
        radius: face.radius
        color: face.fill
        Behavior on color { ColorAnimation { duration: skin.motion.durationFast } }
    }

    Rectangle {
        anchors.fill: parent
        radius: face.radius
        color: "transparent"
        border.width: face.stroked ? skin.metric.tileBorderWidth : 0
        border.color: face.accented ? skin.color.accentBorder : skin.color.controlBorder
    }

    Rectangle {
        anchors.fill: parent
        anchors.margins: -3
        radius: face.radius + 3
        color: "transparent"
        border.width: 2
        border.color: skin.color.focusOuter
        visible: face.focused
    }

    Rectangle {
        anchors.fill: parent
        anchors.margins: -1
        radius: face.radius + 1
        color: "transparent"
        border.width: 1
        border.color: skin.color.focusInner
        visible: face.focused
    }
}
