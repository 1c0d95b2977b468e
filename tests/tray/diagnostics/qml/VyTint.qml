import QtQuick
import Qt5Compat.GraphicalEffects

// A colouring wrapper of the kind the program's components use.
Item {
    property alias source: overlay.source
    ColorOverlay { id: overlay; anchors.fill: parent; color: "blue" }
}
