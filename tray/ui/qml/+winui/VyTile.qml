// A pressable tile under WinUI, with the toggle button's table of fills and inks. The caller gives
// its content and colours it with ink or inkQuiet.
import QtQuick
import QtQuick.Templates as T
import ".."

T.AbstractButton {
    id: tile

    // High contrast draws a disabled chosen tile in the user's grey text colour with the page's
    // colour on it, as the button does.
    readonly property color ink: !enabled ? (checked ? (skin.highContrast ? skin.color.surface : skin.color.textOnAccentDisabled)
                                                     : skin.color.textDisabled)
                               : down ? (checked ? skin.color.textOnAccentSecondary : skin.color.textSecondary)
                               : (checked ? skin.color.textOnAccent : skin.color.text)
    readonly property color inkQuiet: !enabled ? ink
                                    : (checked ? skin.color.textOnAccentSecondary : skin.color.textSecondary)
    readonly property color fill: checked ? checkedFill() : uncheckedFill()

    function checkedFill() {
        const a = skin.color.accent;
        if (!enabled)
            return skin.highContrast ? skin.color.textDisabled : skin.color.accentDisabled;
        if (down)
            return Qt.rgba(a.r, a.g, a.b, 0.8);
        return hovered ? Qt.rgba(a.r, a.g, a.b, 0.9) : a;
    }
    function uncheckedFill() {
        if (!enabled)
            return skin.color.fillDisabled;
        if (down)
            return skin.color.fillPressed;
        return hovered ? skin.color.fillHover : skin.color.fill;
    }

    hoverEnabled: true
    padding: 0
    implicitWidth: implicitContentWidth
    implicitHeight: skin.metric.choiceHeight

    // A screen reader and a test can tell which answer is in force; the click itself never checks
    // the tile, the model does.
    Accessible.role: Accessible.RadioButton
    Accessible.checkable: true
    Accessible.checked: checked

    background: VyFace {
        radius: skin.metric.choiceRadius
        fill: tile.fill
        accented: tile.checked
        elevated: tile.enabled && !tile.down
        focused: tile.visualFocus
    }
}
