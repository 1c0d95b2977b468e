// Wheel scrolling in steps for a Flickable, which itself no longer drags or coasts. It sits under
// the content as its sibling and lets clicks through.
import QtQuick

MouseArea {
    id: wheelArea

    property Flickable hook: null

    readonly property real minX: hook ? hook.originX - hook.leftMargin : 0
    readonly property real maxX: hook ? hook.contentWidth + hook.rightMargin + hook.originX - hook.width : 0
    readonly property real minY: hook ? hook.originY - hook.topMargin : 0
    readonly property real maxY: hook ? hook.contentHeight + hook.bottomMargin + hook.originY - hook.height : 0

    function clamp(value, low, high) {
        return Math.max(low, Math.min(high, value))
    }

    z: -1
    acceptedButtons: Qt.NoButton
    propagateComposedEvents: true

    onHookChanged: {
        if (!hook)
            return
        hook.boundsBehavior = Flickable.StopAtBounds
        hook.pixelAligned = true
        hook.interactive = false
    }

    onWheel: (wheel) => {
        if (!hook)
            return
        if (hook.scrolling !== undefined)
            hook.scrolling = true
        if (hook.contentWidth > hook.width && wheel.pixelDelta.x !== 0)
            hook.contentX = clamp(hook.contentX - wheel.pixelDelta.x, minX, maxX)
        if (hook.contentHeight <= hook.height)
            return
        if (wheel.angleDelta.y !== 0) {
            const lines = Qt.styleHints.wheelScrollLines !== undefined ? Qt.styleHints.wheelScrollLines : 3
            hook.contentY = clamp(hook.contentY - wheel.angleDelta.y / 8 / 15 * 20 * lines, minY, maxY)
        } else if (wheel.pixelDelta.y !== 0) {
            hook.contentY = clamp(hook.contentY - wheel.pixelDelta.y, minY, maxY)
        }
    }
}
