// A titled group under WinUI: no rule, more air above the title than below it, and cards stacked
// with a hairline of space between them.
import QtQuick
import QtQuick.Layouts
import ".."

ColumnLayout {
    id: root

    property string title: ""
    property string sub: ""
    property bool icon: false
    property int inset: skin.metric.pageInset
    default property alias content: body.data

    Layout.fillWidth: true
    spacing: 0

    VyLabel {
        Layout.fillWidth: true
        Layout.leftMargin: root.inset
        Layout.rightMargin: root.inset
        Layout.topMargin: skin.metric.sectionAbove
        Layout.bottomMargin: root.sub === "" ? skin.metric.sectionBelow : 0
        visible: root.title !== ""
        text: root.title
        style: "h3"
        elide: Text.ElideRight
    }

    VyLabel {
        Layout.fillWidth: true
        Layout.leftMargin: root.inset
        Layout.rightMargin: root.inset
        Layout.bottomMargin: skin.metric.sectionBelow
        visible: root.sub !== ""
        text: root.sub
        style: "caption"
        role: "textSecondary"
        wrapMode: Text.Wrap
    }

    ColumnLayout {
        id: body
        Layout.fillWidth: true
        Layout.leftMargin: root.inset
        Layout.rightMargin: root.inset
        spacing: skin.metric.cardGap
    }
}
