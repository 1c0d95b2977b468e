// An icon named by meaning: here a picture, kept in its own colours unless tinted with effects on.
import QtQuick

Item {
    id: glyph

    property string name: ""
    property string src: ""
    property int size: skin.metric.buttonIcon
    property color tint: "transparent"

    implicitWidth: size
    implicitHeight: size

    Image {
        id: picture
        anchors.centerIn: parent
        width: glyph.size
        height: glyph.size
        source: glyph.name !== "" && skin.glyph[glyph.name] !== undefined ? skin.glyph[glyph.name] : glyph.src
        sourceSize: Qt.size(glyph.size, glyph.size)
        fillMode: Image.PreserveAspectFit
        visible: !recolour.active
    }

    VyTint {
        id: recolour
        anchors.fill: picture
        source: glyph.tint.a > 0 ? picture : null
        color: glyph.tint
    }
}
