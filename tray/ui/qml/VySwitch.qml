// An on/off switch that shows the model's value, not the click: a click asks, and the switch
// follows the model's answer.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

Switch {
    id: control

    property bool on: false
    property string a11yName: ""
    property string a11yId: ""
    signal requested(bool want)

    objectName: a11yId
    checked: on
    Accessible.name: a11yName
    // The style keeps padding around its drawing; these take it back so the pill meets the row's edge.
    Layout.leftMargin: skin.metric.switchNudgeLeft
    Layout.rightMargin: skin.metric.switchNudgeRight

    onClicked: {
        control.requested(!control.on)
        control.checked = Qt.binding(() => control.on)
    }
}
