// What the user can do by hand when the program cannot: paragraphs, then the exact command, set
// apart and selectable.
import QtQuick
import QtQuick.Layouts

ColumnLayout {
    id: commandBox

    property var lines: []
    property string command: ""

    Layout.fillWidth: true
    spacing: skin.metric.layerSpacing

    Repeater {
        model: commandBox.lines
        VyWrap {
            style: "body"
            content: modelData
        }
    }

    Rectangle {
        Layout.fillWidth: true
        Layout.topMargin: skin.metric.layerSpacing
        implicitHeight: box.implicitHeight + 2 * skin.metric.layerSpacing
        radius: skin.metric.layerRadius
        color: skin.color.layer
        border.width: 1
        border.color: skin.color.layerBorder
        visible: commandBox.command !== ""

        TextEdit {
            id: box
            anchors.fill: parent
            anchors.margins: skin.metric.layerSpacing
            text: commandBox.command
            readOnly: true
            selectByMouse: true
            // A command is read and typed elsewhere: it breaks between words and after a slash, and
            // inside a word only when that word alone is wider than the box.
            wrapMode: TextEdit.Wrap
            font.family: "Cascadia Mono"
            font.pixelSize: 13
            color: skin.color.text
        }
    }
}
