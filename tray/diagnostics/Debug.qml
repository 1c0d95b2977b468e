// The display diagnostics overlay: the trace store's current event, one block per screen, the newest
// display transitions and the event's virtual screen, over a dark veil in the work area's corner.
// It never takes the focus, so stepping through events leaves the user's window active.
import QtQuick
import QtQuick.Layouts

Window {
    id: debug
    x: 0
    y: -1
    width: 900
    height: 440
    color: "#83000000"
    visible: backend.debugShow
    flags: Qt.CustomizeWindowHint | Qt.BypassWindowManagerHint | Qt.ToolTip | Qt.FramelessWindowHint
           | Qt.NoDropShadowWindowHint | Qt.WindowStaysOnTopHint | Qt.WindowDoesNotAcceptFocus

    Component.onCompleted: backend.styleDebug(debug)

    Connections {
        target: debugStore
        function onChanged() { debug.requestUpdate() }
        function onTraceChanged() { debug.requestUpdate() }
    }

    // The lines' font travels with the program, so the columns line up on any machine.
    FontLoader {
        id: codeFont
        source: "qrc:/DejaVuSansMono.ttf"
    }

    component CodeLine: VyLine {
        font.family: codeFont.name
    }

    // Where the window takes clicks: the header row and each screen's Cap button. Platforms that pass
    // clicks through the veil ask for these; the rest ignore them.
    Timer {
        interval: 250
        repeat: true
        running: true
        onTriggered: backend.setDebugClickableRects(debug.clickableRects())
    }

    function rectOf(item) {
        const at = item.mapToItem(null, 0, 0)
        return { "x": at.x, "y": at.y, "w": item.width, "h": item.height }
    }

    function clickableRects() {
        const rects = [rectOf(row)]
        for (let i = 0; i < screenRepeater.count; ++i) {
            const group = screenRepeater.itemAt(i)
            if (group && group.capBtn)
                rects.push(rectOf(group.capBtn))
        }
        return rects
    }

    function capture(index) {
        const ids = debugStore.screenIDs
        if (index < ids.length)
            debugStore.requestCapture(ids[index])
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        Item {
            Layout.fillWidth: true
            implicitHeight: row.implicitHeight

            Rectangle {
                anchors.fill: parent
                gradient: Gradient {
                    GradientStop { position: 0; color: "#ff000000" }
                    GradientStop { position: 1; color: "#00000000" }
                }
            }

            RowLayout {
                id: row
                width: parent.width
                spacing: 0

                VyButton {
                    text: "Back"
                    Layout.preferredWidth: 64
                    enabled: debugStore.eventIndex > 0
                    onClicked: debugStore.stepBack()
                }
                VyButton {
                    text: "Fwd"
                    Layout.preferredWidth: 64
                    enabled: debugStore.eventIndex < debugStore.eventCount - 1
                    onClicked: debugStore.stepFwd()
                }
                VyButton {
                    text: "Live"
                    Layout.preferredWidth: 64
                    enabled: !debugStore.latestMode
                    onClicked: debugStore.goLatest()
                }
                VyButton {
                    text: "Copy"
                    Layout.preferredWidth: 64
                    onClicked: debugStore.copyEvent()
                }
                CodeLine {
                    con: debugStore.timestamp
                    Layout.fillWidth: false
                    Layout.leftMargin: 20
                }
                CodeLine {
                    con: debugStore.sourceFn
                    Layout.fillWidth: true
                    Layout.leftMargin: 20
                }
                CodeLine {
                    con: debugStore.eventCount > 0 ? (debugStore.eventIndex + 1) + "/" + debugStore.eventCount : "0/0"
                    Layout.fillWidth: false
                    Layout.rightMargin: 10
                }
            }
        }

        RowLayout {
            Layout.fillWidth: true
            Layout.fillHeight: true
            spacing: 0

            VyGroup {
                Layout.alignment: Qt.AlignTop
                Layout.fillHeight: true

                // The blocks come and go with the events: a column positioner takes them as
                // they are made, where this Qt's column layout left them over the heading.
                Column {
                    Layout.fillWidth: true
                    spacing: 5

                    CodeLine { con: "screens" }
                    Repeater {
                        id: screenRepeater
                        model: debugStore.allScreenLines

                        // A screen's block, with the group's margins.
                        Item {
                            id: screenGroup
                            required property var modelData
                            required property int index
                            property alias capBtn: cap

                            width: parent ? parent.width : 0
                            implicitHeight: group.implicitHeight + 10

                            VyGroup {
                                id: group
                                x: 10
                                y: 5
                                width: parent.width - 20

                                Repeater {
                                    model: screenGroup.modelData
                                    CodeLine {
                                        required property string modelData
                                        con: modelData
                                    }
                                }
                                VyButton {
                                    id: cap
                                    text: "Cap"
                                    Layout.preferredWidth: 40
                                    Layout.preferredHeight: 20
                                    onClicked: debug.capture(screenGroup.index)
                                }
                            }
                        }
                    }
                }
                Item { Layout.fillHeight: true }
            }

            VyGroup {
                id: traceBlock
                // Read only while the window is up: a burst of trace lines then costs the hidden
                // window nothing.
                readonly property var lines: debug.visible ? debugStore.displayTraceLines : []
                visible: lines.length > 0
                Layout.fillWidth: true
                Layout.fillHeight: true
                Layout.preferredWidth: 360

                CodeLine { con: "display transitions" }
                VyGroup {
                    // A line per place, shown or hidden: a new trace line changes texts and makes
                    // no line anew.
                    Repeater {
                        model: debugStore.visibleTraceLines
                        CodeLine {
                            required property int index
                            visible: index < traceBlock.lines.length
                            con: index < traceBlock.lines.length ? traceBlock.lines[index] : ""
                        }
                    }
                }
                Item { Layout.fillHeight: true }
            }

            VyGroup {
                visible: debugStore.curVScreenLines.length > 0
                Layout.fillWidth: false
                Layout.fillHeight: true
                Layout.preferredWidth: 200

                CodeLine { con: "virtual" }
                VyGroup {
                    Repeater {
                        model: debugStore.curVScreenLines
                        CodeLine {
                            required property string modelData
                            con: modelData
                        }
                    }
                }
                Item { Layout.fillHeight: true }
            }
        }
    }
}
