// The stage's picker. It draws with fixed sizes and colours and no shared components, so that a fault
// in those cannot break the tool used to look at them.
import QtQuick
import QtQuick.Layouts

Window {
    id: root
    title: "Tray stage"
    flags: Qt.Window | Qt.WindowStaysOnTopHint
    visible: true
    x: 40
    y: 80
    width: 340
    height: Math.min(760, 60 + list.contentHeight)
    color: "#1b1b1b"

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 12
        spacing: 8

        Text {
            Layout.fillWidth: true
            wrapMode: Text.Wrap
            text: "No engine is running. Each row feeds the tray the lines the " + "engine would have sent."
            color: "#8a8a8a"
            font.pixelSize: 11
        }

        ListView {
            id: list
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            spacing: 2
            model: stage.names

            delegate: Rectangle {
                id: row
                required property int index
                required property string modelData
                width: ListView.view.width
                height: content.implicitHeight + 14
                radius: 4
                color: index === stage.current ? "#2d4f7c" : hover.hovered ? "#2a2a2a" : "transparent"

                HoverHandler {
                    id: hover
                }

                TapHandler {
                    onTapped: stage.pick(row.index)
                }

                Column {
                    id: content
                    anchors.left: parent.left
                    anchors.right: parent.right
                    anchors.leftMargin: 8
                    anchors.rightMargin: 8
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 1

                    Text {
                        width: parent.width
                        text: row.modelData
                        color: "#f0f0f0"
                        font.pixelSize: 13
                    }

                    Text {
                        width: parent.width
                        text: stage.notes[row.index]
                        color: "#909090"
                        font.pixelSize: 10
                        wrapMode: Text.Wrap
                    }
                }
            }
        }

        Text {
            Layout.fillWidth: true
            wrapMode: Text.Wrap
            text: "Click a row to stage it. The menu reopens each time."
            color: "#6a6a6a"
            font.pixelSize: 10
        }
    }
}
