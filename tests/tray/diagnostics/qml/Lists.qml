// A dark page with a closed list box whose items, when `readable` is false, keep a light page's grey
// words on the list's dark face except the one pointed at: the words only the open list shows.
import QtQuick
import QtQuick.Controls.Basic

Window {
    id: page

    property bool readable: false

    width: 240
    height: 200
    color: "#202020"

    ComboBox {
        id: box
        objectName: "colors"
        x: 20; y: 20
        width: 160
        model: ["Color", "Grayscale", "Red"]
        indicator: Item {}
        contentItem: Text {
            leftPadding: 8
            text: box.displayText
            color: "white"
            verticalAlignment: Text.AlignVCenter
        }
        background: Rectangle { implicitHeight: 32; color: "#2d2d2d"; border.color: "#8e8e90" }
        popup.background: Rectangle { color: "#202020"; border.color: "#8e8e90" }
        delegate: ItemDelegate {
            id: item
            required property int index
            required property string modelData
            width: box.width
            text: modelData
            highlighted: box.highlightedIndex === index
            contentItem: Text {
                text: item.text
                color: page.readable || item.highlighted ? "white" : "#353637"
                verticalAlignment: Text.AlignVCenter
            }
            background: Rectangle { color: item.highlighted ? "#2d2d2d" : "transparent" }
        }
    }
}
