// The strip along the bottom of a WinUI window: ruled off, pinned, and taking whatever height the
// window has left after rounding its own.
import QtQuick
import QtQuick.Layouts

ColumnLayout {
    id: footer

    default property alias content: row.data

    Layout.fillWidth: true
    Layout.fillHeight: true
    spacing: 0

    Rectangle {
        Layout.fillWidth: true
        implicitHeight: skin.metric.footerDivider
        color: skin.color.divider
    }

    Item {
        Layout.fillWidth: true
        Layout.fillHeight: true
        Layout.minimumHeight: skin.metric.footerHeight
        Layout.preferredHeight: skin.metric.footerHeight
        // The last thing in the window: its bottom corners follow the window's.
        clip: skin.metric.surfaceRadius > 0

        Rectangle {
            width: parent.width
            y: -skin.metric.surfaceRadius
            height: parent.height + skin.metric.surfaceRadius
            radius: skin.metric.surfaceRadius
            color: skin.color.footerFill
        }

        RowLayout {
            id: row
            anchors.fill: parent
            anchors.leftMargin: skin.metric.footerGutter
            anchors.rightMargin: skin.metric.footerGutter
            spacing: skin.metric.footerSpacing
        }
    }
}
