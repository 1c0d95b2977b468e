// A soft glow around its source, drawn only outside the mask's shape (by default the source's own;
// a source that is not opaque needs an opaque mask of the same shape). Only while the skin has
// effects; without them nothing is drawn.
import QtQuick
import Qt5Compat.GraphicalEffects

Item {
    id: bloom

    property Item source: null
    property Item mask: source
    property color color: "transparent"
    property real strength: 0.65
    readonly property bool active: skin.effects && source !== null

    Loader {
        anchors.fill: parent
        active: bloom.active
        sourceComponent: Component {
            Item {
                Glow {
                    id: glow
                    anchors.fill: parent
                    source: bloom.source
                    color: bloom.color
                    radius: 3
                    samples: 7
                    visible: false
                }
                OpacityMask {
                    anchors.fill: parent
                    source: glow
                    maskSource: bloom.mask
                    invert: true
                    opacity: bloom.strength
                }
            }
        }
    }
}
