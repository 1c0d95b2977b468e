// A rule between sections.
import QtQuick
import QtQuick.Layouts

Item {
    Layout.fillWidth: true
    implicitHeight: skin.metric.dividerWidth
    visible: skin.metric.dividerWidth > 0

    Rectangle {
        x: skin.metric.pageInset
        width: parent.width - 2 * skin.metric.pageInset
        height: parent.height
        color: skin.color.divider
    }
}
