// One zoom preset: a rounded swatch with its preview picture and a caption, or a hairline where
// there is no caption.
import QtQuick

Item {
    id: preset

    property string content: ""
    property alias src: preview.source
    property int level: 1
    property bool checked: false
    property bool bold: false
    property string a11yId: ""
    signal clicked()

    objectName: a11yId
    implicitWidth: skin.metric.tileWidth
    implicitHeight: skin.metric.tileHeight
    opacity: area.pressed && area.containsMouse ? 0.5 : 1

    Accessible.role: Accessible.RadioButton
    Accessible.name: content !== "" ? content : "Text size " + (level + 1)
    Accessible.checkable: true
    Accessible.checked: checked
    Accessible.focusable: true
    Accessible.onPressAction: preset.clicked()

    Rectangle {
        id: swatch
        anchors.horizontalCenter: parent.horizontalCenter
        y: skin.metric.tileSwatchY
        width: skin.metric.tileSwatch
        height: skin.metric.tileSwatch
        radius: skin.metric.tileRadius
        color: skin.color.fill
    }

    Image {
        id: preview
        anchors.centerIn: swatch
        width: skin.metric.tileGlyph
        height: skin.metric.tileGlyph
        sourceSize: Qt.size(width, height)
        fillMode: Image.PreserveAspectFit
    }

    Image {
        anchors.centerIn: swatch
        width: skin.metric.tileGlyph
        height: skin.metric.tileGlyph
        source: "qrc:/ic_zoom_border.png"
        sourceSize: Qt.size(width, height)
        fillMode: Image.PreserveAspectFit
        visible: preset.checked || area.containsMouse
    }

    VyLabel {
        y: skin.metric.tileLabelY
        width: parent.width
        content: preset.content
        style: "caption"
        weight: preset.bold ? Font.Bold : -1
        align: Text.AlignHCenter
        visible: preset.content !== ""
        Accessible.ignored: true
    }

    Image {
        objectName: "hairline"
        x: skin.metric.tileHairX
        y: skin.metric.tileLabelY + skin.metric.tileHairLift
        width: skin.metric.tileHairWidth
        height: 1
        source: "qrc:/ic_swoosh.png"
        visible: preset.content === "" && skin.metric.tileHairWidth > 0
    }

    MouseArea {
        id: area
        anchors.fill: parent
        hoverEnabled: true
        onClicked: preset.clicked()
    }
}
