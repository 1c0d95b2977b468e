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
    // The default button is filled with the accent and speaks in white, as the design language has
    // it, and stands apart from the grey of the other buttons in lightness too, not in hue alone. The
    // style draws its face from the palette's button colour lightened and greyed (a dark one by up to
    // a third, more at the top of its gradient), so it is handed the accent face taken dark enough
    // that the face drawn is a deep accent, well below the grey faces. A disabled default button is
    // drawn as any other, and the others keep the palette they inherit.
    function channelLight(v) {
        return v <= 0.04045 ? v / 12.92 : Math.pow((v + 0.055) / 1.055, 2.4)
    }
    function deepAccent(face) {
        let shade = face
        for (let i = 0; i < 48; ++i) {
            if (0.2126 * channelLight(shade.r) + 0.7152 * channelLight(shade.g)
                    + 0.0722 * channelLight(shade.b) <= 0.015)
                break
            shade = Qt.darker(shade, 1.08)
        }
        return shade
    }
    // The palette object stays the button's for good; a target bound to button.palette would be read
    // again on every change the bindings below make to it.
    Component.onCompleted: {
        defaultFill.target = button.palette
        defaultWords.target = button.palette
    }
    Binding {
        id: defaultFill
        property: "button"
        value: button.deepAccent(skin.accentFace)
        when: button.highlighted && button.enabled
        restoreMode: Binding.RestoreBindingOrValue
    }
    Binding {
        id: defaultWords
        property: "highlightedText"
        value: skin.color.textOnAccent
        when: button.highlighted && button.enabled
        restoreMode: Binding.RestoreBindingOrValue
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
