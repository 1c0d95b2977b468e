// The setup window's close button: a thin white ring with an X.
import QtQuick
import QtQuick.Shapes

Item {
    id: root
    property real size: 30
    property real circleWidth: 1
    property real xSize: 6
    property real xWidth: 1
    readonly property bool pressed: area.pressed
    signal clicked()

    implicitWidth: size
    implicitHeight: size
    opacity: pressed ? 0.2 : 0.35

    Shape {
        anchors.fill: parent

        ShapePath {
            strokeColor: "white"
            strokeWidth: root.circleWidth
            fillColor: "transparent"
            startX: root.size / 2
            startY: root.circleWidth / 2
            PathArc {
                x: root.size / 2
                y: root.size - root.circleWidth / 2
                radiusX: root.size / 2 - root.circleWidth / 2
                radiusY: radiusX
            }
            PathArc {
                x: root.size / 2
                y: root.circleWidth / 2
                radiusX: root.size / 2 - root.circleWidth / 2
                radiusY: radiusX
            }
        }
        ShapePath {
            strokeColor: "white"
            strokeWidth: root.xWidth
            fillColor: "transparent"
            capStyle: ShapePath.RoundCap
            startX: (root.size - root.xSize) / 2
            startY: (root.size - root.xSize) / 2
            PathLine { x: (root.size + root.xSize) / 2; y: (root.size + root.xSize) / 2 }
            PathMove { x: (root.size + root.xSize) / 2; y: (root.size - root.xSize) / 2 }
            PathLine { x: (root.size - root.xSize) / 2; y: (root.size + root.xSize) / 2 }
        }
    }

    MouseArea {
        id: area
        anchors.fill: parent
        cursorShape: Qt.PointingHandCursor
        onClicked: root.clicked()
    }
}
