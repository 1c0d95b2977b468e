// A WinUI push button: accent, subtle or standard, each with its own table of fills and inks; the
// control is the framework's, the drawing is ours.
import QtQuick
import QtQuick.Layouts
import QtQuick.Templates as T
import ".."

T.Button {
    id: control

    property alias content: control.text
    property string glyph: ""
    property string a11yName: ""
    property string a11yId: ""
    property bool rightClickable: false
    signal rightClicked()

    readonly property bool accent: highlighted
    readonly property bool subtle: flat && !highlighted
    readonly property bool hasText: text.length > 0
    readonly property color ink: !enabled ? (accent ? disabledAccentInk() : skin.color.textDisabled)
                               : down ? (accent ? skin.color.textOnAccentSecondary : skin.color.textSecondary)
                               : (accent ? skin.color.textOnAccent : skin.color.text)
    readonly property color faceFill: accent ? accentFill() : subtle ? subtleFill() : standardFill()

    // High contrast draws a disabled accent in the user's grey text colour, with the page's colour
    // on it: the skin's own faint wash would vanish into the user's page.
    function disabledAccentInk() {
        return skin.highContrast ? skin.color.surface : skin.color.textOnAccentDisabled;
    }
    function disabledAccentFill() {
        return skin.highContrast ? skin.color.textDisabled : skin.color.accentDisabled;
    }
    function withAlpha(colour, alpha) {
        return Qt.rgba(colour.r, colour.g, colour.b, alpha);
    }
    // Hover and press keep the accent's hue and let what lies behind show through.
    function accentFill() {
        if (!enabled)
            return disabledAccentFill();
        if (down)
            return withAlpha(skin.color.accent, 0.8);
        return hovered ? withAlpha(skin.color.accent, 0.9) : skin.color.accent;
    }
    function subtleFill() {
        if (!enabled)
            return "transparent";
        if (down)
            return skin.color.subtlePressed;
        return hovered ? skin.color.subtleHover : "transparent";
    }
    function standardFill() {
        if (!enabled)
            return skin.color.fillDisabled;
        if (down)
            return skin.color.fillPressed;
        return hovered ? skin.color.fillHover : skin.color.fill;
    }

    objectName: a11yId
    hoverEnabled: true
    font: skin.type.body
    spacing: skin.metric.buttonGap
    // The extra pixel on every side is the edge.
    topPadding: skin.metric.buttonPadTop + 1
    bottomPadding: skin.metric.buttonPadBottom + 1
    leftPadding: hasText ? skin.metric.buttonPadH + 1 : (skin.metric.buttonHeight - skin.metric.buttonIcon) / 2
    rightPadding: leftPadding
    implicitHeight: Math.max(skin.metric.buttonHeight, implicitContentHeight + topPadding + bottomPadding)
    implicitWidth: Math.max(implicitContentWidth + leftPadding + rightPadding, implicitHeight)

    Accessible.name: a11yName !== "" ? a11yName : text

    TapHandler {
        acceptedButtons: Qt.RightButton
        enabled: control.rightClickable
        onTapped: control.rightClicked()
    }

    contentItem: Item {
        implicitWidth: row.implicitWidth
        implicitHeight: row.implicitHeight

        RowLayout {
            id: row
            anchors.centerIn: parent
            width: Math.min(parent.width, implicitWidth)
            spacing: mark.visible && label.visible ? control.spacing : 0

            VyGlyph {
                id: mark
                visible: control.glyph !== ""
                name: control.glyph
                size: skin.metric.buttonIcon
                tint: control.ink
            }

            VyLabel {
                id: label
                // Whole pixels: a layout may floor a fractional width, and the words would elide.
                Layout.fillWidth: true
                Layout.preferredWidth: Math.ceil(implicitWidth)
                Layout.maximumWidth: Math.ceil(implicitWidth)
                visible: control.hasText
                text: control.text
                font.family: control.font.family
                font.pixelSize: control.font.pixelSize
                font.weight: control.font.weight
                font.letterSpacing: control.font.letterSpacing
                color: control.ink
                // The font's own leading, not the ramp's line box: a one-line button is exactly
                // as high as the metric says.
                lineHeightMode: Text.ProportionalHeight
                lineHeight: 1
                horizontalAlignment: Text.AlignHCenter
                elide: Text.ElideRight
                Accessible.ignored: true
            }
        }
    }

    background: VyFace {
        radius: skin.metric.buttonRadius
        fill: control.faceFill
        accented: control.accent
        stroked: !control.subtle
        elevated: control.enabled && !control.down && !control.subtle
        focused: control.visualFocus
    }
}
