// The card that tells a first-time user how to connect. The address and names come from outside
// and are escaped before they join the card's rich text.
import QtQuick
import QtQuick.Layouts

ColumnLayout {
    id: intro

    property string address: ""
    property int port: 5900
    property string hostname: ""
    property string kind: ""
    property bool supported: true
    property bool compat: false

    readonly property string dim: "<font color='" + skin.html(skin.color.textHtmlDim) + "'>"
    readonly property string shownAddress: body.escapeHtml(address !== "" ? address : "localhost")
    readonly property string shownHost: body.escapeHtml(hostname !== "" ? hostname : (address !== "" ? address : "localhost"))

    Layout.fillWidth: true
    Layout.preferredHeight: 10 + texts.implicitHeight
    spacing: skin.metric.layerGap

    VySep {}

    Rectangle {
        Layout.fillWidth: true
        Layout.fillHeight: true
        Layout.leftMargin: skin.metric.pageInset
        Layout.rightMargin: skin.metric.pageInset
        color: skin.color.layer
        border.width: 1
        border.color: skin.color.layerBorder
        radius: skin.metric.layerRadius

        ColumnLayout {
            id: texts
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            spacing: skin.metric.layerSpacing

            // The heading overlaps the drawing's last 6 pixels, which are empty: the slot ends there
            // and the picture hangs below it, so nothing in the column sits on anything else.
            Item {
                Layout.alignment: Qt.AlignHCenter
                Layout.topMargin: 13
                implicitWidth: 64
                implicitHeight: 65 - 6
                visible: !intro.compat

                Image {
                    id: art
                    width: 64
                    height: 65
                    source: !skin.dark && !skin.effects ? skin.tintedImage("ic_sorvanta", skin.color.text)
                                                        : "qrc:/ic_sorvanta.png"
                    sourceSize: Qt.size(64, 65)
                    fillMode: Image.PreserveAspectFit
                    visible: !recolour.active
                }
                VyTint {
                    id: recolour
                    anchors.fill: art
                    source: !skin.dark ? art : null
                    color: skin.color.text
                }
            }

            VyLabel {
                Layout.fillWidth: true
                Layout.topMargin: intro.compat ? 13 : 0
                style: "h1"
                align: Text.AlignHCenter
                content: intro.compat ? "Connect VNC Client" : "Connect your ZT-4"
            }

            VyWrap {
                id: body
                Layout.leftMargin: 7
                Layout.rightMargin: 7
                Layout.bottomMargin: intro.compat || intro.supported ? 0 : 16
                style: "h4"
                align: Text.AlignHCenter
                textFormat: Text.StyledText
                content: {
                    if (intro.compat)
                        return "<b>" + intro.shownAddress + ":" + intro.port + "</b>"
                    const opening = intro.dim + "Open the </font><b>Doro</b> " + intro.dim + "app on your ZT-4</font><br>"
                    if (intro.supported)
                        return opening + intro.dim + "and select</font> <b>" + intro.shownHost + "</b>"
                    return opening + intro.dim + "and enter address</font> <b>" + intro.shownAddress + "</b>"
                }
            }

            VyWrap {
                Layout.bottomMargin: 18
                style: "h4"
                align: Text.AlignHCenter
                textFormat: Text.StyledText
                visible: intro.compat || intro.supported
                content: intro.compat ? intro.dim + "To connect to a ZT-4, disable<br>VNC mode in Advanced</font>"
                                      : intro.dim + "Not shown? Try address <b>" + body.escapeHtml(intro.address) + "</b></font>"
            }
        }
    }
}
