// A titled group: a header, then the content in a column.
import QtQuick
import QtQuick.Layouts

ColumnLayout {
    id: section

    property string title: ""
    property string sub: ""
    property bool icon: false
    property int inset: 0
    default property alias content: body.data

    Layout.fillWidth: true
    spacing: 0

    VyHeader {
        Layout.fillWidth: true
        content: section.title
        sub: section.sub
        icon: section.icon
        visible: section.title !== ""
    }

    ColumnLayout {
        id: body
        Layout.fillWidth: true
        Layout.leftMargin: section.inset
        Layout.rightMargin: section.inset
        spacing: 0
    }
}
