// A window in the shape of a content dialog: a message region over a strip of buttons. It is on
// screen while its shown binding says so; a close request only reports itself.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtQuick.Window

Window {
    id: dialog

    property string heading: ""
    property string primaryText: ""
    property string secondaryText: ""
    property bool primaryEnabled: true
    property bool secondaryEnabled: true
    property bool shown: false
    property string a11yId: ""
    // The strip's buttons stand at the skin's height, or taller where their words need more.
    readonly property int buttonHeight: Math.max(skin.metric.buttonHeight, Math.ceil(primaryButton.implicitHeight),
                                                 Math.ceil(secondaryButton.implicitHeight))
    signal primary()
    signal secondary()
    signal dismissed()
    default property alias message: column.data

    function partId(part) {
        return a11yId !== "" ? a11yId + part : ""
    }

    title: "Halvorne Vare"
    color: skin.windowFill
    visible: false

    Component.onCompleted: {
        backend.styleAdv(dialog)
        room.measure()
    }

    onShownChanged: {
        if (!shown) {
            visible = false
            return
        }
        room.measure()
        visible = true
        raise()
        requestActivate()
    }

    onClosing: (close) => {
        close.accepted = false
        dialog.dismissed()
    }

    VyRoom {
        id: room
        window: dialog
        edge: skin.metric.sheetEdge
        centring: 2.4
        wantWidth: room.room.width > 0 ? Math.min(skin.metric.dialogWidth, room.room.width) : skin.metric.dialogWidth
        // Every stage stands at the same height: longer content scrolls, the frame never grows.
        wantHeight: room.room.height > 0 ? Math.min(skin.metric.dialogHeight, room.room.height - 2 * edge)
                                         : skin.metric.dialogHeight
    }

    Rectangle {
        anchors.fill: parent
        color: skin.surfaceFill
        radius: skin.metric.surfaceRadius
        visible: skin.surfaceFill.a > 0
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        Item {
            id: region
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true

            // Only the top corners are round: the bottom ones fall outside the clip.
            Rectangle {
                anchors.fill: parent
                anchors.bottomMargin: -radius
                radius: skin.metric.surfaceRadius
                color: skin.color.layerAlt
            }

            Rectangle {
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.bottom: parent.bottom
                height: 1
                color: skin.color.layerBorder
            }

            Flickable {
                id: flick
                anchors.fill: parent
                anchors.margins: skin.metric.dialogPad
                // The heading stays clear of the title bar's drag region.
                anchors.topMargin: Math.max(skin.metric.dialogPad, skin.metric.captionHeight)
                contentWidth: width
                contentHeight: column.implicitHeight
                boundsBehavior: Flickable.StopAtBounds
                interactive: contentHeight > height
                clip: true
                ScrollBar.vertical: ScrollBar {
                    policy: flick.interactive ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
                }

                ColumnLayout {
                    id: column
                    width: flick.width
                    spacing: skin.metric.layerSpacing

                    VyLabel {
                        Layout.fillWidth: true
                        Layout.bottomMargin: skin.metric.dialogTitleBelow - skin.metric.layerSpacing
                        objectName: dialog.partId(".heading")
                        style: "h1"
                        wrapMode: Text.Wrap
                        content: dialog.heading
                        Accessible.role: Accessible.Heading
                    }
                }
            }
        }

        RowLayout {
            Layout.fillWidth: true
            Layout.margins: skin.metric.dialogPad
            spacing: skin.metric.dialogButtonGap

            // Both buttons prefer the same width and fill, so they split the row equally whatever
            // their labels say; the accented one leads.
            VyButton {
                id: primaryButton
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                Layout.preferredHeight: dialog.buttonHeight
                a11yId: dialog.partId(".primary")
                content: dialog.primaryText
                highlighted: true
                enabled: dialog.primaryEnabled
                focus: true
                visible: dialog.primaryText !== ""
                onClicked: dialog.primary()
            }
            VyButton {
                id: secondaryButton
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                Layout.preferredHeight: dialog.buttonHeight
                a11yId: dialog.partId(".secondary")
                content: dialog.secondaryText
                enabled: dialog.secondaryEnabled
                visible: dialog.secondaryText !== ""
                onClicked: dialog.secondary()
            }
        }
    }

    VyCaption {
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        window: dialog
        a11yId: dialog.partId(".caption")
        onClosed: dialog.dismissed()
    }

    Rectangle {
        anchors.fill: parent
        color: "transparent"
        radius: skin.metric.surfaceRadius
        border.width: skin.metric.surfaceBorderWidth
        border.color: skin.color.surfaceBorder
        visible: skin.color.surfaceBorder.a > 0
    }
}
