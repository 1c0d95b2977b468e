// The brand mark of the popup's footer, at a quarter strength.
import QtQuick

Item {
    id: logo

    property bool hovered: area.containsMouse
    signal clicked()
    signal rightClicked()

    readonly property color ink: Qt.rgba(skin.color.text.r, skin.color.text.g, skin.color.text.b, 1)
    readonly property bool recoloured: !skin.dark

    implicitWidth: skin.metric.buttonIcon
    implicitHeight: skin.metric.buttonIcon
    opacity: area.pressed ? 0.125 : 0.25

    Image {
        id: mark
        anchors.fill: parent
        source: logo.recoloured && !skin.effects ? skin.tintedImage("ic_brand", logo.ink) : "qrc:/ic_brand.png"
        sourceSize: Qt.size(skin.metric.buttonIcon, skin.metric.buttonIcon)
        fillMode: Image.PreserveAspectFit
        visible: !recolour.active
    }

    VyTint {
        id: recolour
        anchors.fill: mark
        source: logo.recoloured ? mark : null
        color: logo.ink
    }

    MouseArea {
        id: area
        anchors.fill: parent
        hoverEnabled: true
        acceptedButtons: Qt.LeftButton | Qt.RightButton
        onClicked: (mouse) => mouse.button === Qt.RightButton ? logo.rightClicked() : logo.clicked()
    }
}
