// A numbered setup step. It owns three consecutive phases (ask, wait, done), and step 1 also the
// wait for the server before them, and derives from the flow's phase everything it shows: its
// highlight, its disc, its words, its buttons and its busy marks. A caller may override any derived
// value; its children land in a column under the action button.
// Wrapping text in these layouts is a wrapping VyLabel the layout sizes: a label that binds its
// own width to its parent's fights the layout for it, and the card then never grows.
import QtQuick
import QtQuick.Layouts
import QtQuick.Shapes

Rectangle {
    id: root
    property int phase: -1
    property int basePhase: -1
    property int waitPhase: -1
    property int number: 1
    property bool isWarning: false
    property bool loading: false
    property bool pulses: false
    property string title
    property var description: ""
    property string buttonText
    property int buttonWidth: 175
    property string continueText: "Continue"
    property string busyText
    property string doneText

    property bool atWait: waitPhase >= 0 && phase === waitPhase
    property bool atAsk: phase === basePhase
    property bool atBusy: phase === basePhase + 1
    property bool atDone: phase === basePhase + 2
    property bool active: atWait || phase >= basePhase
    property bool complete: phase >= basePhase + 2
    property bool highlighted: active && (atWait || phase <= basePhase + 2)
    property bool pulse: pulses && atAsk
    property bool showContent: atAsk
    property bool busy: atBusy
    property bool showContinue: atDone

    readonly property alias actionButton: action
    readonly property alias continueButton: proceed
    readonly property alias retryButton: retry
    default property alias extras: extrasColumn.data

    // The description as a list: one string, a list of strings, or nothing.
    readonly property var lines: {
        if (typeof description === "string")
            return description.length > 0 ? [description] : []
        return description ? description : []
    }

    signal buttonClicked()
    signal continueClicked()
    signal retryClicked()

    implicitHeight: loading ? 80 : content.implicitHeight + 36
    radius: 8
    color: highlighted ? Qt.rgba(0.85, 0.55, 0.15, 0.07) : "transparent"
    border.width: 1
    border.color: highlighted ? Qt.rgba(0.85, 0.55, 0.15, 0.12) : "transparent"
    Behavior on color { ColorAnimation { duration: 300 } }
    Behavior on border.color { ColorAnimation { duration: 300 } }

    // A busy mark in white, a turning arc of the step's own: the dark panel needs it white whatever
    // the desktop is. The style's indicator seen through a white tint draws nothing on screen once it
    // starts after the window's first frame: it turns on the render thread, which never redraws the
    // layer the tint reads.
    component BusyMark: Item {
        id: mark

        Shape {
            id: arc
            readonly property real stroke: Math.max(2, mark.width / 10)
            anchors.fill: parent

            ShapePath {
                strokeColor: "white"
                strokeWidth: arc.stroke
                fillColor: "transparent"
                capStyle: ShapePath.RoundCap
                startX: mark.width / 2
                startY: arc.stroke / 2
                PathArc {
                    x: arc.stroke / 2
                    y: mark.height / 2
                    radiusX: mark.width / 2 - arc.stroke / 2
                    radiusY: mark.height / 2 - arc.stroke / 2
                    useLargeArc: true
                }
            }
            RotationAnimator on rotation {
                from: 0
                to: 360
                duration: 900
                loops: Animation.Infinite
                running: mark.visible
            }
        }
    }

    BusyMark {
        objectName: "loadingMark"
        anchors.centerIn: parent
        width: 32
        height: 32
        visible: root.loading
    }

    RowLayout {
        id: row
        // Placed, not anchored to the card's height: the card takes its height from this row, and a
        // layout sized by its own result stops re-laying itself out.
        x: 14
        y: 14
        width: parent.width - 28
        spacing: 12
        opacity: root.loading ? 0 : 1
        visible: opacity > 0
        Behavior on opacity { NumberAnimation { duration: 200 } }

        Item {
            Layout.alignment: Qt.AlignTop
            Layout.preferredWidth: 26
            Layout.preferredHeight: 26

            SetupIndicator {
                anchors.fill: parent
                visible: !root.isWarning
                number: root.number
                active: root.active
                complete: root.complete
                pulse: root.pulse
            }
            Shape {
                objectName: "warningMark"
                x: 1
                y: 2
                width: 24
                height: 22
                visible: root.isWarning

                ShapePath {
                    strokeColor: "#ff8800"
                    strokeWidth: 2
                    fillColor: "transparent"
                    joinStyle: ShapePath.RoundJoin
                    startX: 12
                    startY: 2
                    PathLine { x: 22; y: 20 }
                    PathLine { x: 2; y: 20 }
                    PathLine { x: 12; y: 2 }
                }
                ShapePath {
                    strokeColor: "#ff8800"
                    strokeWidth: 1.8
                    fillColor: "transparent"
                    startX: 12
                    startY: 9
                    PathLine { x: 12; y: 14 }
                }
                Rectangle { x: 11; y: 16; width: 2; height: 2; color: "#ff8800" }
            }
        }

        ColumnLayout {
            id: content
            objectName: "contentColumn"
            Layout.alignment: Qt.AlignTop
            Layout.fillWidth: true
            Layout.topMargin: 5
            spacing: 3

            // A step not yet reached is dimmed and inactive alike: a screen reader and the audit
            // take its title for the disabled label it looks like.
            VyLabel {
                objectName: "title"
                wrapMode: Text.Wrap
                Layout.fillWidth: true
                style: "h3"
                content: root.title
                enabled: root.active
                opacity: root.active ? 0.95 : 0.35
                Behavior on opacity { NumberAnimation { duration: 300 } }
            }

            ColumnLayout {
                Layout.fillWidth: true
                spacing: 8
                visible: root.showContent && root.lines.length > 0

                // A fixed number of lines, made once: the words change several times in one go
                // when the backend's values do, and lines made and destroyed under a layout in the
                // middle of that bring Qt down.
                Repeater {
                    model: 4
                    VyLabel {
                        wrapMode: Text.Wrap
                        Layout.fillWidth: true
                        visible: index < root.lines.length
                        style: "h4"
                        content: index < root.lines.length ? root.lines[index] : ""
                        opacity: 0.5
                    }
                }
            }

            SetupButton {
                id: action
                Layout.preferredWidth: root.buttonWidth
                Layout.preferredHeight: 28
                Layout.topMargin: 6
                visible: root.showContent && root.lines.length > 0
                text: root.buttonText
                onClicked: root.buttonClicked()
            }

            ColumnLayout {
                id: extrasColumn
                Layout.fillWidth: true
                spacing: 3
            }

            VyLabel {

                wrapMode: Text.Wrap
                Layout.fillWidth: true
                style: "h4"
                content: root.busyText
                opacity: 0.4
                visible: root.busy && !root.complete && root.busyText.length > 0
            }

            Item {
                Layout.fillWidth: true
                implicitHeight: 22
                Layout.topMargin: 8
                Layout.bottomMargin: 6
                visible: root.atWait

                BusyMark {
                    objectName: "waitMark"
                    // Centred on the card, not on the words: the column starts after the disc.
                    x: (root.width - width) / 2 - row.x - 26 - row.spacing
                    width: 22
                    height: 22
                }
            }

            SetupButton {
                id: retry
                Layout.fillWidth: true
                Layout.preferredHeight: 28
                Layout.topMargin: 6
                visible: root.busy && !root.complete
                secondary: true
                text: "Retry"
                onClicked: root.retryClicked()
            }

            VyLabel {

                wrapMode: Text.Wrap
                objectName: "doneText"
                Layout.fillWidth: true
                style: "h4"
                content: root.doneText
                opacity: 0.4
                visible: root.complete && root.doneText.length > 0
            }

            SetupButton {
                id: proceed
                Layout.fillWidth: true
                Layout.preferredHeight: 28
                Layout.topMargin: 6
                visible: root.showContinue
                text: root.continueText
                onClicked: root.continueClicked()
            }
        }
    }
}
