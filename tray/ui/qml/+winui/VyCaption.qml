// A drawn title bar for a window without a system frame: its icon and title, a drag region that
// hands the move to the system, and a Close button that only asks. The whole strip dims while the
// window is not active.
import QtQuick
import QtQuick.Layouts
import ".."

Item {
    id: caption

    property var window: null
    property string title: ""
    property string glyph: ""
    property string a11yId: ""
    signal closed()

    readonly property bool awake: !window || window.active
    readonly property color ink: awake ? skin.color.text : skin.color.textDisabled

    // A caption button: no border and no gap, transparent at rest; it lights at once when the
    // pointer comes and fades when it goes.
    component Chrome: Item {
        id: chrome

        property string mark: ""
        property string label: ""
        property string handle: ""
        property bool awake: true
        property bool shuts: false
        property real corner: 0
        signal hit()

        readonly property bool hot: area.containsMouse
        readonly property bool held: area.pressed

        objectName: handle
        implicitWidth: skin.metric.captionButton
        implicitHeight: skin.metric.captionHeight
        // The top right corner gives back the window's own rounding.
        clip: corner > 0

        Accessible.role: Accessible.Button
        Accessible.name: label
        Accessible.onPressAction: chrome.hit()

        Rectangle {
            id: wash
            x: -chrome.corner
            width: parent.width + chrome.corner
            height: parent.height + chrome.corner
            radius: chrome.corner
            color: "transparent"
        }

        // The mark is drawn centred in the whole button.
        VyGlyph {
            id: markGlyph
            anchors.fill: parent
            name: chrome.mark
            size: skin.metric.captionGlyph
            tint: chrome.awake ? skin.color.text : skin.color.textDisabled
            Accessible.ignored: true
        }

        MouseArea {
            id: area
            anchors.fill: parent
            hoverEnabled: true
            onClicked: chrome.hit()
        }

        states: [
            State {
                name: "held"
                when: chrome.held && chrome.hot
                PropertyChanges { target: wash; color: chrome.shuts ? skin.color.closePressed : skin.color.captionPressed }
                PropertyChanges { target: markGlyph; tint: chrome.shuts ? Qt.rgba(1, 1, 1, 0.7) : chrome.awake ? skin.color.text : skin.color.textDisabled }
            },
            State {
                name: "hot"
                when: chrome.hot
                PropertyChanges { target: wash; color: chrome.shuts ? skin.color.closeHover : skin.color.captionHover }
                PropertyChanges { target: markGlyph; tint: chrome.shuts ? "white" : chrome.awake ? skin.color.text : skin.color.textDisabled }
            }
        ]
        transitions: Transition {
            to: ""
            ColorAnimation { target: wash; property: "color"; duration: 150 }
            ColorAnimation { target: markGlyph; property: "tint"; duration: 100 }
        }
    }

    Layout.fillWidth: true
    Layout.preferredHeight: skin.metric.captionHeight
    implicitHeight: skin.metric.captionHeight
    height: skin.metric.captionHeight
    visible: skin.metric.captionHeight > 0

    Accessible.role: Accessible.TitleBar
    Accessible.name: title
    objectName: a11yId

    // The system moves the window, so it snaps and shows the layout hints like any other.
    MouseArea {
        anchors.fill: parent
        onPressed: {
            if (caption.window && typeof backend !== "undefined" && backend)
                backend.dragWindow(caption.window);
        }
    }

    VyGlyph {
        id: icon
        anchors.left: parent.left
        anchors.leftMargin: skin.metric.captionPad
        anchors.verticalCenter: parent.verticalCenter
        visible: caption.glyph !== ""
        name: caption.glyph
        size: skin.metric.captionIcon
        tint: caption.ink
        Accessible.ignored: true
    }

    VyLabel {
        anchors.left: icon.visible ? icon.right : parent.left
        anchors.leftMargin: skin.metric.captionPad
        anchors.right: buttons.left
        anchors.verticalCenter: parent.verticalCenter
        visible: caption.title !== ""
        content: caption.title
        style: "caption"
        color: caption.ink
        elide: Text.ElideRight
        Accessible.ignored: true
    }

    Row {
        id: buttons
        anchors.top: parent.top
        anchors.right: parent.right
        spacing: 0

        Chrome {
            mark: "captionClose"
            label: qsTr("Close")
            handle: caption.a11yId !== "" ? caption.a11yId + ".close" : ""
            awake: caption.awake
            shuts: true
            corner: skin.metric.surfaceRadius
            onHit: caption.closed()
        }
    }
}
