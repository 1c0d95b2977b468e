// Text in one of the skin's type roles and colour roles.
import QtQuick
import QtQuick.Controls

Label {
    id: label

    property string style: "body"
    property string role: "text"
    property int weight: -1
    property alias content: label.text
    property alias con: label.text
    property alias align: label.horizontalAlignment

    readonly property font face: skin.type[style] !== undefined ? skin.type[style] : skin.type["body"]
    readonly property int lead: {
        const value = skin.metric["line" + style.charAt(0).toUpperCase() + style.slice(1)]
        return value > 0 ? value : 0
    }

    // Makes an outside value safe to join into rich text: markup in it is shown, not obeyed.
    function escapeHtml(value) {
        return String(value === undefined || value === null ? "" : value)
            .replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;")
            .replace(/"/g, "&quot;").replace(/'/g, "&#39;")
    }

    color: skin.color[role] !== undefined ? skin.color[role] : skin.color.text
    renderType: skin.textRenderType
    font.family: face.family
    font.pixelSize: face.pixelSize
    font.letterSpacing: face.letterSpacing
    font.weight: weight !== -1 ? weight : face.weight
    lineHeightMode: lead > 0 ? Text.FixedHeight : Text.ProportionalHeight
    lineHeight: lead > 0 ? lead : 1
}
