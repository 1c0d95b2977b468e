// A push button: the style's own, with an optional glyph before its words.
import QtQuick
import QtQuick.Controls

Button {
    id: button

    property alias content: button.text
    property string glyph: ""
    property string a11yName: ""
    property string a11yId: ""
    property bool rightClickable: false
    signal rightClicked()

    // The face is the style's, so the words take the style's colours, not the skin's; an accented
    // face is the skin's accent, shaded so that its words stay readable.
    readonly property color ink: highlighted ? palette.highlightedText : palette.buttonText
    palette.highlight: skin.accentFace

    objectName: a11yId
    Accessible.name: a11yName !== "" ? a11yName : text

    // A row the button centres; the words take whole pixels, so a label that fits is never elided
    // for a fraction of a pixel.
    contentItem: Item {
        readonly property real wordsWidth: words.visible ? Math.ceil(words.implicitWidth) : 0
        readonly property real gap: icon.visible && words.visible ? button.spacing : 0

        implicitWidth: (icon.visible ? icon.implicitWidth : 0) + gap + wordsWidth
        implicitHeight: Math.max(icon.visible ? icon.implicitHeight : 0, words.visible ? words.implicitHeight : 0)

        Row {
            anchors.centerIn: parent
            spacing: parent.gap

            VyGlyph {
                id: icon
                anchors.verticalCenter: parent.verticalCenter
                name: button.glyph
                size: skin.metric.buttonIcon
                tint: button.ink
                visible: button.glyph !== ""
            }
            VyLabel {
                id: words
                anchors.verticalCenter: parent.verticalCenter
                width: Math.min(parent.parent.wordsWidth,
                                parent.parent.width - (icon.visible ? icon.width + parent.spacing : 0))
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
