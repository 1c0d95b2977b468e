// Draws its source recoloured in one colour, keeping the source's alpha. Only while the skin has
// effects: without them nothing is drawn, and the caller shows the source as it is.
import QtQuick
import Qt5Compat.GraphicalEffects

Item {
    id: tint

    property Item source: null
    property color color: "transparent"
    readonly property bool active: skin.effects && source !== null

    Loader {
        anchors.fill: parent
        active: tint.active
        sourceComponent: Component {
            ColorOverlay {
                source: tint.source
                color: tint.color
            }
        }
    }
}
