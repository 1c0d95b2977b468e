// The strip along the bottom of a screen: its children, in a row.
import QtQuick
import QtQuick.Layouts

ColumnLayout {
    id: footer

    default property alias content: strip.data

    Layout.fillWidth: true
    spacing: 0

    Rectangle {
        Layout.fillWidth: true
        implicitHeight: skin.metric.footerDivider
        color: skin.color.divider
        visible: skin.metric.footerDivider > 0
    }

    RowLayout {
        id: strip
        Layout.fillWidth: true
        Layout.leftMargin: skin.metric.footerGutter
        Layout.rightMargin: skin.metric.footerGutter
        spacing: skin.metric.footerSpacing
    }
}
