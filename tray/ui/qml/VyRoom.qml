// Keeps a window at its design size, centred in the room the shell leaves it. The size is applied,
// never bound: the system also writes it (a display scale change resizes the window), and a bound
// size would not be asked again. With keepsTop, a window on view whose design size changes (rows
// shown or hidden) keeps its place and only grows or shrinks below its top, as a settings page does,
// so the rows under the pointer do not jump: it grows down to the room's bottom and no further (its
// page scrolls for the rest), on steps of grid pixels; it is centred again whenever its room is
// measured.
import QtQuick

Item {
    id: placer

    property var window: null
    property int edge: 0
    property int wantWidth: 0
    property int wantHeight: 0
    property int leastWidth: 0
    property int leastHeight: 0
    property real centring: 2
    property bool keepsTop: false
    property int grid: 1
    property rect room: Qt.rect(0, 0, 0, 0)

    function measure() {
        if (!window)
            return
        room = backend.roomFor(window, edge)
        place(true)
    }

    function settle() {
        if (window)
            place(!keepsTop || !window.visible)
    }

    function place(centre) {
        // Applying the size is heard by the watcher below; the guard stops the recursion.
        if (!window || guard.busy)
            return
        guard.busy = true
        const w = Math.max(leastWidth, wantWidth > 0 ? wantWidth : window.width)
        const wanted = Math.max(leastHeight, wantHeight > 0 ? wantHeight : window.height)
        const h = centre ? wanted : heightBelowTop(wanted)
        const x = centre ? room.x + Math.round((room.width - w) / 2) : window.x
        // A window that keeps its top still stays inside its room.
        const y = centre ? room.y + Math.round((room.height - h) / centring)
                         : Math.max(room.y, Math.min(window.y, room.y + room.height - h))
        backend.placeWindow(window, x, y, w, h)
        guard.busy = false
    }

    // A window that keeps its top grows only as far as the room's bottom; one already past it (dragged
    // there) keeps its height and is pulled back inside below.
    function heightBelowTop(wanted) {
        const below = room.y + room.height - window.y
        if (wanted <= window.height || wanted <= below)
            return wanted
        return Math.max(window.height, grid * Math.floor(below / grid))
    }

    visible: false

    onWantWidthChanged: settle()
    onWantHeightChanged: settle()
    onLeastWidthChanged: settle()
    onLeastHeightChanged: settle()

    QtObject {
        id: guard
        property bool busy: false
    }

    // These windows cannot be resized by hand: any other size is the system's rescaling.
    Connections {
        target: placer.window
        ignoreUnknownSignals: true
        function onWidthChanged() { placer.settle() }
        function onHeightChanged() { placer.settle() }
    }

    // The frame margins read while a screen change is still being applied are the old ones, so
    // the room is measured on the next turn.
    Timer {
        id: remeasure
        interval: 0
        onTriggered: placer.measure()
    }

    readonly property real screenRatio: Screen.devicePixelRatio
    readonly property int screenWidth: Screen.desktopAvailableWidth
    readonly property int screenHeight: Screen.desktopAvailableHeight
    onScreenRatioChanged: remeasure.restart()
    onScreenWidthChanged: remeasure.restart()
    onScreenHeightChanged: remeasure.restart()
}
