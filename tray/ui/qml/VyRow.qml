// One setting: its name, an optional sentence under it, and the control that changes it (the
// row's children). A row hands its title and id down to a control that asks for them.
import QtQuick
import QtQuick.Layouts

Item {
    id: row

    property string title: ""
    property string desc: ""
    property string glyph: ""
    property bool clickable: false
    property bool wrap: false
    property string a11yId: ""
    signal clicked()
    default property alias trailing: slot.data

    objectName: a11yId
    Layout.fillWidth: true
    implicitWidth: contents.implicitWidth + 2 * skin.metric.pageInset
    implicitHeight: Math.max(skin.metric.cardHeight, texts.implicitHeight)

    Accessible.role: clickable ? Accessible.Button : Accessible.NoRole
    Accessible.name: clickable ? title : ""
    Accessible.description: clickable ? desc : ""
    Accessible.focusable: clickable
    Accessible.ignored: !clickable
    Accessible.onPressAction: if (clickable) row.clicked()

    Component.onCompleted: {
        for (let i = 0; i < slot.children.length; ++i) {
            const child = slot.children[i]
            if (child.a11yName !== undefined && child.a11yName === "")
                child.a11yName = Qt.binding(() => row.title)
            if (child.a11yId !== undefined && child.a11yId === "")
                child.a11yId = Qt.binding(() => row.a11yId)
        }
    }

    Rectangle {
        x: skin.metric.rowInset
        width: parent.width - 2 * skin.metric.rowInset
        height: parent.height
        radius: skin.metric.rowRadius
        color: skin.color.rowHover
        visible: row.clickable && (area.pressed || area.containsMouse)
    }

    MouseArea {
        id: area
        anchors.fill: parent
        enabled: row.clickable
        hoverEnabled: true
        cursorShape: row.clickable ? Qt.PointingHandCursor : Qt.ArrowCursor
        onClicked: row.clicked()
    }

    RowLayout {
        id: contents
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.leftMargin: skin.metric.pageInset
        anchors.rightMargin: skin.metric.pageInset
        anchors.verticalCenter: parent.verticalCenter
        spacing: skin.metric.headerGap

        VyGlyph {
            name: row.glyph
            size: skin.metric.cardIcon
            // A skin without an icon column gives it no size.
            visible: row.glyph !== "" && skin.metric.cardIcon > 0
            Accessible.ignored: true
        }

        ColumnLayout {
            id: texts
            Layout.fillWidth: true
            spacing: 0

            VyLabel {
                Layout.fillWidth: true
                content: row.title
                elide: row.wrap ? Text.ElideNone : Text.ElideRight
                wrapMode: row.wrap ? Text.Wrap : Text.NoWrap
                Accessible.ignored: row.clickable
            }
            VyLabel {
                Layout.fillWidth: true
                content: row.desc
                style: "small"
                role: "textSecondary"
                wrapMode: Text.Wrap
                visible: row.desc !== ""
                Accessible.ignored: row.clickable
            }
        }

        RowLayout {
            id: slot
            spacing: 0
        }
    }
}
