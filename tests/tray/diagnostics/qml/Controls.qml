// Controls drawn as a dark sheet once drew them: boxes, discs, a field and a combo box a shade darker
// than the page and without an edge. With `edged` they get a light edge, the checked ones an accent
// face, and the switch a knob that stands out from its track.
import QtQuick
import QtQuick.Controls.Basic

Window {
    id: page

    property bool edged: false
    readonly property color face: "#18181a"
    readonly property color edge: edged ? "#8e8e90" : face
    readonly property color tick: "#9f9fa0"

    component Box: Rectangle {
        required property bool on
        implicitWidth: 16
        implicitHeight: 16
        radius: 3
        color: on && page.edged ? "#2f7ff0" : page.face
        border.color: on && page.edged ? "#2f7ff0" : page.edge
        Rectangle {
            anchors.centerIn: parent
            width: 8
            height: 8
            radius: parent.radius
            visible: parent.on
            color: page.edged ? "white" : page.tick
        }
    }

    width: 320
    height: 200
    color: "#1e1e20"

    CheckBox {
        id: unchecked
        x: 10; y: 10
        text: "Unchecked"
        indicator: Box { x: unchecked.leftPadding; y: (unchecked.height - height) / 2; on: unchecked.checked }
        contentItem: Item {}
    }
    CheckBox {
        id: checked
        x: 10; y: 40
        text: "Checked"
        checked: true
        indicator: Box { x: checked.leftPadding; y: (checked.height - height) / 2; on: checked.checked }
        contentItem: Item {}
    }
    RadioButton {
        id: radio
        x: 10; y: 70
        text: "Color"
        checked: true
        indicator: Box { x: radio.leftPadding; y: (radio.height - height) / 2; on: radio.checked; radius: 8 }
        contentItem: Item {}
    }
    Switch {
        id: toggle
        x: 10; y: 100
        text: "Switch"
        indicator: Rectangle {
            x: toggle.leftPadding
            y: (toggle.height - height) / 2
            implicitWidth: 36
            implicitHeight: 18
            radius: 9
            color: page.face
            border.color: page.edge
            Rectangle {
                x: toggle.checked ? parent.width - width - 2 : 2
                y: 2
                width: 14
                height: 14
                radius: 7
                color: page.edged ? "white" : "#232325"
            }
        }
        contentItem: Item {}
    }
    TextField {
        x: 10; y: 140
        width: 60
        text: "5901"
        color: "white"
        background: Rectangle { color: page.face; border.color: page.edge }
    }
    ComboBox {
        x: 150; y: 100
        width: 120
        model: ["Grayscale"]
        indicator: Item {}
        background: Rectangle { implicitHeight: 32; color: page.face; border.color: page.edge }
    }
    Slider {
        x: 150; y: 10
        width: 120
        value: 0.5
        background: Rectangle {
            y: (parent.height - height) / 2
            width: parent.width
            height: 6
            radius: 3
            color: page.edged ? "#8e8e90" : page.face
        }
        handle: Item {}
    }
    CheckBox {
        id: disabled
        x: 150; y: 60
        enabled: false
        text: "Disabled"
        indicator: Box { x: disabled.leftPadding; y: (disabled.height - height) / 2; on: false }
        contentItem: Item {}
    }
}
