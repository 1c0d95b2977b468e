// A soft glow around its source, drawn only outside the mask's shape (by default the source's own;
// a source that is not opaque needs an opaque mask of the same shape). Only while the skin has
// effects; without them nothing is drawn.
//
// Every stage draws with a shader built into Qt5Compat. Its Gaussian blurs make their shaders while
// the program runs and keep them in a file of the per-user cache, which a copy starting at the same
// moment can find still empty and then draws no glow for the whole run.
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
                FastBlur {
                    id: blur
                    anchors.fill: parent
                    source: bloom.source
                    radius: 3
                    transparentBorder: true
                    visible: false
                }
                // The blur in the glow's colour; from half cover on it is full, so the glow stays
                // strong along the shape's edge.
                LevelAdjust {
                    id: glow
                    anchors.fill: parent
                    source: blur
                    maximumInput: Qt.rgba(1, 1, 1, 0.51)
                    minimumOutput: Qt.rgba(bloom.color.r, bloom.color.g, bloom.color.b, 0)
                    maximumOutput: bloom.color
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
