// One answer as a menu row: the answer in force is the one whose icon is lit.
import QtQuick

Item {
    id: radio

    property string content: ""
    property string src: ""
    property bool checked: false
    signal clicked()

    implicitWidth: skin.metric.labelIndent + words.implicitWidth + skin.metric.gutter
    implicitHeight: skin.metric.rowHeight

    Accessible.role: Accessible.RadioButton
    Accessible.name: content
    Accessible.checkable: true
    Accessible.checked: checked
    Accessible.focusable: true
    Accessible.onPressAction: radio.clicked()

    Rectangle {
        x: skin.metric.rowInset
        width: parent.width - 2 * skin.metric.rowInset
        height: parent.height
        radius: skin.metric.rowRadius
        color: skin.color.rowHover
        visible: area.pressed || area.containsMouse
    }

    Rectangle {
        x: skin.metric.iconColumn
        anchors.verticalCenter: parent.verticalCenter
        width: skin.metric.iconSize
        height: skin.metric.iconSize
        radius: width / 2
        color: radio.checked ? skin.color.accent
                             : (area.pressed && area.containsMouse ? skin.color.fillPressed : skin.color.fill)

        Image {
            anchors.centerIn: parent
            width: skin.metric.iconGlyph
            height: skin.metric.iconGlyph
            source: radio.src
            sourceSize: Qt.size(width, height)
            fillMode: Image.PreserveAspectFit
            opacity: 0.75
        }
    }

    VyLabel {
        id: words
        x: skin.metric.labelIndent
        width: parent.width - x - skin.metric.gutter
        anchors.verticalCenter: parent.verticalCenter
        content: radio.content
        elide: Text.ElideRight
        Accessible.ignored: true
    }

    MouseArea {
        id: area
        anchors.fill: parent
        hoverEnabled: true
        onClicked: radio.clicked()
    }
}
