// A one-of-many question under WinUI: a grid of tiles, each with its caption under it. Fewer answers
// take fewer columns, and a hidden answer takes none.
import QtQuick
import QtQuick.Layouts
import ".."

GridLayout {
    id: grid

    default property list<VyOption> options

    readonly property int shownCount: {
        let count = 0;
        for (let i = 0; i < options.length; ++i)
            if (options[i].shown)
                ++count;
        return count;
    }

    Layout.fillWidth: true
    Layout.bottomMargin: skin.metric.groupGap
    columns: Math.max(1, Math.min(shownCount, skin.metric.choiceColumns))
    columnSpacing: skin.metric.choiceGap
    // Each row of tiles has a line of captions under it.
    rowSpacing: skin.metric.choiceRowGap

    Repeater {
        model: grid.options

        ColumnLayout {
            id: cell
            required property var modelData
            readonly property var option: modelData

            visible: option.shown
            Layout.fillWidth: false
            Layout.preferredWidth: skin.metric.choiceWidth
            Layout.alignment: Qt.AlignTop
            spacing: skin.metric.choiceLabelGap

            VyTile {
                id: tile
                Layout.fillWidth: true
                enabled: grid.enabled
                checked: cell.option.checked
                objectName: cell.option.a11yId
                Accessible.name: cell.option.text
                onClicked: cell.option.pick()

                contentItem: Item {
                    implicitWidth: mark.implicitWidth
                    implicitHeight: mark.implicitHeight

                    VyGlyph {
                        id: mark
                        anchors.centerIn: parent
                        name: cell.option.glyph
                        src: cell.option.src
                        size: skin.metric.choiceIcon
                        tint: tile.ink
                    }
                }
            }

            // The caption may take half the gap on either side before it elides: the cells are
            // narrow, and a name that fits the row is better read whole.
            Item {
                Layout.fillWidth: true
                implicitHeight: caption.implicitHeight

                VyLabel {
                    id: caption
                    anchors.horizontalCenter: parent.horizontalCenter
                    width: Math.min(implicitWidth, parent.width + grid.columnSpacing)
                    text: cell.option.text
                    style: "caption"
                    role: "text"
                    horizontalAlignment: Text.AlignHCenter
                    elide: Text.ElideRight
                    Accessible.ignored: true
                }
            }
        }
    }
}
