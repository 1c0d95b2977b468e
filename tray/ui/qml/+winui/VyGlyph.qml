// An icon named by meaning under WinUI: a character of the icon font, or its traced outline where
// the font cannot draw it, or the caller's picture when the skin has no such name. It keeps its
// square whichever it draws.
import QtQuick

Item {
    id: root

    property string name: ""
    property string src: ""
    property int size: skin.metric.buttonIcon
    property color tint: skin.color.text

    readonly property string character: name !== "" && skin.glyph[name] !== undefined ? skin.glyph[name] : ""
    readonly property color ink: tint.a > 0 ? tint : skin.color.text
    // Reading the colour here makes the outline follow a change of scheme.
    readonly property string traced: character !== "" ? skin.glyphSource(name, ink) : ""

    implicitWidth: size
    implicitHeight: size

    Image {
        anchors.centerIn: parent
        width: root.size
        height: root.size
        source: root.traced !== "" ? root.traced : root.character === "" ? root.src : ""
        visible: source.toString() !== ""
        sourceSize.height: root.size
        fillMode: Image.PreserveAspectFit
    }

    // An icon font draws on its em square.
    Text {
        anchors.centerIn: parent
        width: root.size
        height: root.size
        visible: text !== ""
        text: root.traced === "" ? root.character : ""
        color: root.ink
        font.family: skin.iconFont
        font.pixelSize: root.size
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        renderType: skin.textRenderType
    }
}
