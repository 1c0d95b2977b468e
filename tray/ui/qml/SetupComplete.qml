// The mark that closes the steps: an amber ring with a tick and the words "Setup Complete".
import QtQuick
import QtQuick.Layouts
import QtQuick.Shapes

ColumnLayout {
    id: root
    property bool show: false

    spacing: 4
    visible: show
    opacity: show ? 1 : 0
    Behavior on opacity { NumberAnimation { duration: 500 } }

    Shape {
        Layout.preferredWidth: 36
        Layout.preferredHeight: 36

        ShapePath {
            strokeColor: "#d4820a"
            strokeWidth: 2
            fillColor: "transparent"
            startX: 18
            startY: 3
            PathArc { x: 18; y: 33; radiusX: 15; radiusY: 15 }
            PathArc { x: 18; y: 3; radiusX: 15; radiusY: 15 }
        }
        ShapePath {
            strokeColor: "#d4820a"
            strokeWidth: 2
            fillColor: "transparent"
            capStyle: ShapePath.RoundCap
            joinStyle: ShapePath.RoundJoin
            startX: 11
            startY: 18
            PathLine { x: 16; y: 24 }
            PathLine { x: 26; y: 12 }
        }
    }

    VyLabel {
        Layout.topMargin: 4
        style: "h2"
        content: "Setup Complete"
        opacity: 0.9
    }
}
