// One zoom preset under WinUI: a tile whose preview is drawn as lines of text, fewer and taller for
// larger type, with its caption under it.
import QtQuick
import QtQuick.Layouts
import ".."

ColumnLayout {
    id: root

    property string content: ""
    property string src: ""
    property int level: 1
    property bool checked: false
    property bool bold: false
    property string a11yId: ""
    signal clicked()

    // Levels run from 0 (the most room) to 4 (the largest type), one for each zoom step the popup offers.
    readonly property int drawnLevel: Math.max(0, Math.min(4, level))

    Layout.preferredWidth: skin.metric.tileWidth
    spacing: skin.metric.choiceLabelGap

    VyTile {
        id: tile
        Layout.fillWidth: true
        checked: root.checked
        objectName: root.a11yId
        Accessible.name: root.content !== "" ? root.content : "Text size " + (root.level + 1)
        onClicked: root.clicked()

        contentItem: Item {
            implicitWidth: bars.implicitWidth
            implicitHeight: bars.implicitHeight

            Column {
                id: bars
                anchors.centerIn: parent
                spacing: 3

                Repeater {
                    model: 5 - root.drawnLevel

                    // Every other line is shorter, which gives the text a ragged right edge.
                    Rectangle {
                        required property int index
                        width: index % 2 === 0 ? skin.metric.tileGlyph : 0.7 * skin.metric.tileGlyph
                        height: 2 + root.drawnLevel
                        radius: height / 2
                        color: root.checked ? tile.ink : tile.inkQuiet
                    }
                }
            }
        }
    }

    // A preset without a caption keeps the line, so the tiles of a row stay level.
    VyLabel {
        Layout.fillWidth: true
        text: root.content !== "" ? root.content : " "
        style: "caption"
        horizontalAlignment: Text.AlignHCenter
        elide: Text.ElideRight
        Accessible.ignored: true
    }
}
