// A section title under a rule, with an optional second line.
import QtQuick
import QtQuick.Layouts

Item {
    id: header

    property string content: ""
    property string sub: ""
    property bool bold: false
    property bool icon: false

    readonly property int fixedHeight: sub !== "" ? skin.metric.sectionSubHeight : skin.metric.sectionHeight

    Layout.fillWidth: true
    Layout.minimumHeight: fixedHeight
    Layout.maximumHeight: fixedHeight
    Layout.preferredHeight: fixedHeight
    implicitHeight: fixedHeight
    height: fixedHeight

    Rectangle {
        x: skin.metric.pageInset
        width: parent.width - 2 * skin.metric.pageInset
        height: skin.metric.dividerWidth
        color: skin.color.divider
        visible: skin.metric.dividerWidth > 0
    }

    VyLabel {
        x: skin.metric.pageInset
        y: skin.metric.sectionLabelY
        width: parent.width - 2 * skin.metric.pageInset
        content: header.content
        style: "h3"
        role: "textSecondary"
        weight: header.bold ? Font.Bold : -1
        elide: Text.ElideRight
    }

    VyLabel {
        x: header.icon ? skin.metric.sectionSubIndent : skin.metric.pageInset
        y: skin.metric.sectionSubY
        width: parent.width - x - skin.metric.pageInset
        content: header.sub
        style: "h4"
        role: "textSecondary"
        elide: Text.ElideRight
        visible: header.sub !== ""
    }

    Image {
        x: skin.metric.sectionIconX
        y: skin.metric.sectionIconY
        width: skin.metric.sectionIconW
        height: skin.metric.sectionIconH
        source: header.sub !== "" && header.icon ? "qrc:/ic_zoom.png" : ""
        sourceSize: Qt.size(width, height)
        opacity: 0.53
        visible: header.sub !== "" && header.icon
    }
}
