// The pressable tile of a choice grid or of the zoom presets; the caller gives its content item and
// colours it from ink and inkQuiet.
import QtQuick
import QtQuick.Templates as T

T.AbstractButton {
    id: tile

    readonly property color ink: !enabled ? skin.color.textDisabled
                                          : (checked ? skin.color.textOnAccent : skin.color.text)
    readonly property color inkQuiet: !enabled ? skin.color.textDisabled
                                               : (checked ? skin.color.textOnAccent : skin.color.textSecondary)
    readonly property color fill: checked ? skin.color.accent
                                          : (pressed ? skin.color.fillPressed
                                                     : (hovered ? skin.color.fillHover : skin.color.fill))

    hoverEnabled: true
    padding: 0
    implicitWidth: contentItem ? contentItem.implicitWidth : 0
    implicitHeight: skin.metric.choiceHeight

    Accessible.role: Accessible.RadioButton
    Accessible.checkable: true
    Accessible.checked: checked

    background: Rectangle {
        radius: skin.metric.choiceRadius
        color: tile.fill
        border.width: skin.metric.tileBorderWidth
        border.color: tile.checked ? skin.color.accentBorder : skin.color.controlBorder
        Behavior on color { ColorAnimation { duration: skin.motion.durationFast } }
    }
}
