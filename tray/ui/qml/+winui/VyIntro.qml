// The card that tells a first-time user how to connect, as a WinUI card with even padding. The
// address and names come from outside and are escaped before they join the card's rich text.
import QtQuick
import QtQuick.Layouts
import ".."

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
    readonly property string shownHost: body.escapeHtml(hostname !== "" ? hostname : address !== "" ? address : "localhost")

    Layout.fillWidth: true
    // The space under the card belongs to the page.
    Layout.preferredHeight: card.implicitHeight + skin.metric.layerGap
    spacing: 0

    Rectangle {
        id: card
        Layout.fillWidth: true
        Layout.topMargin: skin.metric.layerGap
        Layout.leftMargin: skin.metric.pageInset
        Layout.rightMargin: skin.metric.pageInset
        implicitHeight: texts.implicitHeight + 2 * skin.metric.layerPadding
        color: skin.color.layer
        border.width: 1
        border.color: skin.color.layerBorder
        radius: skin.metric.layerRadius

        ColumnLayout {
            id: texts
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.top: parent.top
            anchors.margins: skin.metric.layerPadding
            spacing: skin.metric.layerSpacing

            Item {
                Layout.alignment: Qt.AlignHCenter
                implicitWidth: skin.metric.illustration
                implicitHeight: skin.metric.illustration
                visible: !intro.compat

                // A white line drawing: recoloured on a light page, by the effect when there is
                // one, else by the glyph provider.
                Image {
                    id: art
                    anchors.fill: parent
                    source: !skin.dark && !skin.effects ? skin.tintedImage("ic_sorvanta", skin.color.text)
                                                        : "qrc:/ic_sorvanta.png"
                    sourceSize: Qt.size(skin.metric.illustration, skin.metric.illustration)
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
                style: "h1"
                align: Text.AlignHCenter
                elide: Text.ElideRight
                content: intro.compat ? "Connect VNC Client" : "Connect your ZT-4"
            }

            VyWrap {
                id: body
                style: "h4"
                align: Text.AlignHCenter
                textFormat: Text.StyledText
                content: {
                    if (intro.compat)
                        return "<b>" + intro.shownAddress + ":" + intro.port + "</b>";
                    const opening = intro.dim + "Open the </font><b>Doro</b> " + intro.dim + "app on your ZT-4</font><br>";
                    if (intro.supported)
                        return opening + intro.dim + "and select</font> <b>" + intro.shownHost + "</b>";
                    return opening + intro.dim + "and enter address</font> <b>" + intro.shownAddress + "</b>";
                }
            }

            VyWrap {
                style: "caption"
                role: "textSecondary"
                align: Text.AlignHCenter
                textFormat: Text.PlainText
                visible: intro.compat || intro.supported
                content: intro.compat ? "To connect to a ZT-4, disable VNC mode in Advanced"
                                      : "Not shown? Try address " + intro.address
            }
        }
    }
}
