// The numbered disc of a setup step: amber while the step is in work or behind us, a ring before it,
// a check mark once it is done. It breathes while the step waits for its first click.
import QtQuick

Item {
    id: root
    property int number: 1
    property bool active: false
    property bool complete: false
    property bool pulse: false
    property real size: 26
    property real borderWidth: 1.5
    property real fontSize: 15

    implicitWidth: size
    implicitHeight: size

    onPulseChanged: {
        if (pulse)
            return
        breathing.stop()
        settle.start()
    }

    Rectangle {
        id: disc
        anchors.fill: parent
        radius: width / 2
        color: root.active ? "#d4820a" : "transparent"
        border.width: root.active ? 0 : root.borderWidth
        border.color: Qt.rgba(1, 1, 1, 0.2)
        Behavior on color { ColorAnimation { duration: 300 } }

        SequentialAnimation {
            id: breathing
            running: root.pulse
            loops: Animation.Infinite
            NumberAnimation { target: disc; property: "opacity"; to: 0.55; duration: 900; easing.type: Easing.InOutSine }
            NumberAnimation { target: disc; property: "opacity"; to: 1; duration: 900; easing.type: Easing.InOutSine }
        }
        NumberAnimation { id: settle; target: disc; property: "opacity"; to: 1; duration: 300 }

        Text {
            anchors.centerIn: parent
            anchors.horizontalCenterOffset: 0.4
            visible: !root.complete
            text: root.number
            color: root.active ? "#0f0908" : Qt.rgba(1, 1, 1, 0.4)
            font.family: "Optima"
            font.pixelSize: root.fontSize
            font.weight: Font.Medium
        }

        SetupCheck {
            objectName: "check"
            anchors.centerIn: parent
            visible: root.complete
        }
    }
}
