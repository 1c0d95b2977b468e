// One setting under WinUI: a settings card with its icon, its name and sentence, the control that
// changes it, and a chevron when the whole card leads somewhere.
import QtQuick
import QtQuick.Layouts
import ".."

Rectangle {
    id: root

    property string title: ""
    property string desc: ""
    property string glyph: ""
    property bool clickable: false
    property bool wrap: false
    property string a11yId: ""
    signal clicked()
    default property alias trailing: slot.data

    readonly property bool lit: clickable && (mouse.pressed || mouse.containsMouse)

    objectName: a11yId
    Layout.fillWidth: true
    implicitWidth: contents.implicitWidth + 2 * skin.metric.cardPadding
    implicitHeight: Math.max(skin.metric.cardHeight, words.implicitHeight + 2 * skin.metric.cardPadding)
    radius: skin.metric.cardRadius
    color: lit ? skin.color.fillHover : skin.color.layer
    border.width: skin.metric.cardBorderWidth
    border.color: skin.color.layerBorder

    // A clickable card is one button; any other card leaves its control as the only target.
    Accessible.role: clickable ? Accessible.Button : Accessible.NoRole
    Accessible.name: clickable ? title : ""
    Accessible.description: clickable ? desc : ""
    Accessible.focusable: clickable
    Accessible.ignored: !clickable
    Accessible.onPressAction: {
        if (clickable)
            clicked();
    }
    activeFocusOnTab: clickable
    Keys.onSpacePressed: if (clickable) clicked()
    Keys.onReturnPressed: if (clickable) clicked()

    // A control without a name or id of its own speaks for the card.
    Component.onCompleted: {
        for (let i = 0; i < slot.children.length; ++i) {
            const child = slot.children[i];
            if (!("a11yName" in child))
                continue;
            if (child.a11yName === "")
                child.a11yName = Qt.binding(function () { return root.title; });
            if ("a11yId" in child && child.a11yId === "")
                child.a11yId = Qt.binding(function () { return root.a11yId; });
        }
    }

    MouseArea {
        id: mouse
        anchors.fill: parent
        enabled: root.clickable
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: root.clicked()
    }

    RowLayout {
        id: contents
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.leftMargin: skin.metric.cardPadding
        anchors.rightMargin: skin.metric.cardPadding
        anchors.verticalCenter: parent.verticalCenter
        spacing: skin.metric.cardIconGap

        VyGlyph {
            visible: root.glyph !== ""
            name: root.glyph
            size: skin.metric.cardIcon
            tint: skin.color.text
            Accessible.ignored: true
        }

        ColumnLayout {
            id: words
            Layout.fillWidth: true
            spacing: 0

            VyLabel {
                Layout.fillWidth: true
                text: root.title
                elide: root.wrap ? Text.ElideNone : Text.ElideRight
                wrapMode: root.wrap ? Text.Wrap : Text.NoWrap
                Accessible.ignored: root.clickable
            }

            VyLabel {
                Layout.fillWidth: true
                visible: root.desc !== ""
                text: root.desc
                style: "caption"
                role: "textSecondary"
                wrapMode: Text.Wrap
                Accessible.ignored: root.clickable
            }
        }

        Row {
            id: slot
            Layout.alignment: Qt.AlignVCenter
        }

        VyGlyph {
            visible: root.clickable
            name: "chevron"
            size: skin.metric.buttonIcon
            tint: skin.color.textSecondary
            Accessible.ignored: true
        }
    }
}
