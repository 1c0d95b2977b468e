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
    // The default button is filled with the bright accent, as the design language has it: the most
    // prominent button of its row, never a dark face that reads as pressed or unavailable. Beside the
    // style's grey faces a face stands apart in lightness only well above the lightness at which white
    // words still read on it, so its words are the page's dark colour, on the accent lightened as far
    // as they need. The style shades whatever palette colour it is handed (lighter, greyer, in a
    // gradient), so the face is laid over the style's own, between the face and the words; pressed,
    // it darkens. A disabled default button is drawn as any other.
    function luminance(c) {
        const channel = (v) => v <= 0.04045 ? v / 12.92 : Math.pow((v + 0.055) / 1.055, 2.4)
        return 0.2126 * channel(c.r) + 0.7152 * channel(c.g) + 0.0722 * channel(c.b)
    }
    function brightFace(accent, words) {
        let shade = accent
        for (let i = 0; i < 24 && (luminance(shade) + 0.05) / (luminance(words) + 0.05) < 4.6; ++i)
            shade = Qt.lighter(shade, 1.06)
        return shade
    }
    readonly property color defaultFace: brightFace(skin.color.accent, skin.color.surface)
    Component.onCompleted: defaultWords.target = button.palette
    Binding {
        id: defaultWords
        property: "highlightedText"
        value: skin.color.surface
        when: button.highlighted && button.enabled
        restoreMode: Binding.RestoreBindingOrValue
    }
    Rectangle {
        objectName: "defaultFace"
        z: -0.5
        // The style's face fills the button.
        anchors.fill: parent
        radius: 3
        visible: button.highlighted && button.enabled
        color: button.down ? Qt.darker(button.defaultFace, 1.1) : button.defaultFace
        border.width: button.visualFocus ? 2 : 0
        border.color: skin.color.focusOuter
    }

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
