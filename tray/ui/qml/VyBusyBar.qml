// An indeterminate activity band. It never moves anything, never flashes (nothing is drawn for
// work shorter than its patience) and never claims progress. For now it is switched off: the root
// is invisible and the contents stay transparent, while the timers and properties run.
import QtQuick

Item {
    id: bar

    property bool running: false
    property int patience: 400
    property int linger: 900
    property color fill: skin.color.accent
    property string a11yName: "Working"
    property string a11yId: ""
    property bool drawn: false

    objectName: a11yId
    visible: false
    clip: true

    Accessible.role: Accessible.ProgressBar
    Accessible.name: running ? a11yName : ""
    Accessible.description: drawn ? "in progress" : ""

    onRunningChanged: {
        if (!running && !hold.running)
            drawn = false
    }

    Timer {
        interval: bar.patience
        running: bar.running && !bar.drawn
        onTriggered: {
            bar.drawn = true
            hold.restart()
        }
    }

    // A band once drawn stays at least one full sweep.
    Timer {
        id: hold
        interval: bar.linger
        onTriggered: {
            if (!bar.running)
                bar.drawn = false
        }
    }

    Item {
        id: contents
        anchors.fill: parent
        opacity: 0

        Rectangle {
            id: sweep
            width: Math.round(contents.width / 3)
            height: contents.height
            radius: height / 2
            color: bar.fill
            x: -width

            NumberAnimation on x {
                running: bar.drawn && bar.visible
                from: -sweep.width
                to: contents.width
                duration: bar.linger
                easing.type: Easing.InOutQuad
                loops: Animation.Infinite
            }
        }
    }
}
