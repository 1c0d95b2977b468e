// The short line between two step cards, under their number discs. It fades out where it meets a
// highlighted card, so the card's edge stays clean.
import QtQuick

Item {
    id: root
    property bool active: false
    property bool aboveHighlighted: false
    property bool belowHighlighted: false
    readonly property color lineColor: active ? Qt.rgba(0.85, 0.55, 0.15, 0.3) : Qt.rgba(1, 1, 1, 0.06)

    implicitHeight: 14

    Rectangle {
        x: 26
        width: 1.5
        height: 14
        gradient: Gradient {
            GradientStop { position: 0; color: root.aboveHighlighted ? "transparent" : root.lineColor }
            GradientStop { position: 1; color: root.belowHighlighted ? "transparent" : root.lineColor }
        }
    }
}
