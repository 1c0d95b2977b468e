// One answer of a one-of-many menu under WinUI: the style's radio row with its indicator at the far
// edge. Clicking only reports; the checked state stays the model's.
import QtQuick
import QtQuick.Controls.Basic as Basic

Basic.RadioDelegate {
    id: control

    property alias content: control.text
    property string src: ""

    autoExclusive: false
    checkable: false
    implicitHeight: skin.metric.rowHeight
    leftPadding: skin.metric.gutter
    rightPadding: skin.metric.gutter
    spacing: skin.metric.headerGap
    icon.source: src
    icon.width: skin.metric.iconSize
    icon.height: skin.metric.iconSize
    icon.color: skin.color.text
    font: skin.type.body
}
