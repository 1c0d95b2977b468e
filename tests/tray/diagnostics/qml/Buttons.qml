// A row of push buttons whose default one is told from the others only by a slightly bluer face and
// the same one-pixel edge focus draws; with `distinct` its face is a deep accent that stands apart
// from the others but recedes into the window, with `bright` the bright accent. A flat button and a
// disabled default one draw no face of their own to judge.
import QtQuick
import QtQuick.Controls.Basic

Window {
    id: page

    property bool distinct: false
    property bool bright: false

    component Face: Button {
        id: control
        property color fill: "#5a5a5c"
        width: 80
        height: 24
        contentItem: Text { text: control.text; color: "white"; horizontalAlignment: Text.AlignHCenter }
        background: Rectangle { color: control.fill; border.color: "#1c5274"; radius: 3 }
    }

    width: 420
    height: 60
    color: "#1e1e20"

    Face { x: 10; y: 10; text: "Cancel" }
    Face { x: 100; y: 10; text: "Later"; fill: "#545456" }
    Face { x: 190; y: 10; text: "Apply"; highlighted: true; fill: page.bright ? "#2f7ff0" : page.distinct ? "#1b3748" : "#5a5c60" }
    Face { x: 280; y: 10; text: "Flat"; flat: true; fill: "#1b3748" }
    Face { x: 370; y: 10; width: 40; text: "Off"; highlighted: true; enabled: false }
}
