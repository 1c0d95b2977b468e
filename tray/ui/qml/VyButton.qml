// A push button: the style's own, with an optional glyph before its words.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

Button {
    id: button

    property alias content: button.text
    property string glyph: ""
    property string a11yName: ""
    property string a11yId: ""
    property bool rightClickable: false
    signal rightClicked()

    // The face is the style's, so the words take the style's colours, not the skin's.
    readonly property color ink: highlighted ? palette.highlightedText : palette.buttonText

    objectName: a11yId
    Accessible.name: a11yName !== "" ? a11yName : text

    contentItem: Item {
        implicitWidth: line.implicitWidth
        implicitHeight: line.implicitHeight

        RowLayout {
            id: line
            anchors.centerIn: parent
            width: Math.min(parent.width, implicitWidth)
            spacing: icon.visible && words.visible ? button.spacing : 0

            VyGlyph {
                id: icon
                name: button.glyph
                size: skin.metric.buttonIcon
                tint: button.ink
                visible: button.glyph !== ""
            }
            VyLabel {
                id: words
                Layout.fillWidth: true
                Layout.maximumWidth: implicitWidth
                content: button.text
                font.family: button.font.family
                font.pixelSize: button.font.pixelSize
                font.weight: button.font.weight
                font.letterSpacing: button.font.letterSpacing
                color: button.ink
                align: Text.AlignHCenter
                elide: Text.ElideRight
                visible: button.text !== ""
                Accessible.ignored: true
            }
        }
    }

    TapHandler {
        acceptedButtons: Qt.RightButton
        enabled: button.rightClickable
        onTapped: button.rightClicked()
    }
}
