// A setup step's button: amber for the step's own action, a quiet outline for Retry.
import QtQuick

Item {
    id: root
    property string text
    property bool secondary: false
    readonly property bool pressed: area.pressed
    signal clicked()

    implicitHeight: 28

    Rectangle {
        anchors.fill: parent
        radius: 6
        border.width: 0.5
        border.color: root.secondary ? Qt.rgba(1, 1, 1, 0.12) : Qt.rgba(0.85, 0.55, 0.15, 0.1875)
        color: {
            if (root.secondary)
                return root.pressed ? Qt.rgba(1, 1, 1, 0.08) : "transparent"
            return Qt.rgba(0.85, 0.55, 0.15, root.pressed ? 0.35 : 0.15)
        }
        Behavior on color { ColorAnimation { duration: 120 } }
    }

    VyLabel {
        anchors.centerIn: parent
        style: "h4"
        weight: Font.DemiBold
        content: root.text
        color: root.secondary ? Qt.rgba(1, 1, 1, 0.5) : "#e8a020"
    }

    MouseArea {
        id: area
        anchors.fill: parent
        cursorShape: Qt.PointingHandCursor
        onClicked: root.clicked()
    }
}
