// Gives a notice the size of what it says when its skin sets no dialog size. Such a skin leaves the
// dialog's room with nothing to apply, and the window would keep whatever size it had: here the
// window takes the size its message and buttons ask for, up to a reading width, within the room, and
// the room centres it.
// Where the skin sets a size this does nothing. It sits in the dialog's message column, taking no
// space, and reads that column's natural size.
import QtQuick

Item {
    id: fit

    property var dialog: null
    readonly property bool free: skin.metric.dialogWidth === 0 || skin.metric.dialogHeight === 0
    readonly property int pad: skin.metric.dialogPad
    // Above the message: the title bar or the padding; below it: the padded button strip.
    readonly property int around: Math.max(pad, skin.metric.captionHeight) + pad
                                  + (dialog ? dialog.buttonHeight : skin.metric.buttonHeight) + 2 * pad
    // The widest the message runs before it wraps: a desktop alert's measure, so one long sentence
    // does not stretch the notice across the screen.
    readonly property int readingWidth: 420
    readonly property int naturalWidth: parent ? Math.min(parent.implicitWidth, readingWidth) + 2 * pad : 0
    readonly property int naturalHeight: parent ? parent.implicitHeight + around : 0

    // True from the moment the message asks for another size until the window system has given it:
    // a picture taken in between shows the size of the notice before.
    readonly property bool settling: fits() && (dialog.width !== wanted().width || dialog.height !== wanted().height)

    function fits() {
        return free && dialog !== null && naturalWidth > 2 * pad
    }

    function wanted() {
        const room = backend.roomFor(dialog, skin.metric.sheetEdge)
        return Qt.size(room.width > 0 ? Math.min(naturalWidth, room.width) : naturalWidth,
                       room.height > 0 ? Math.min(naturalHeight, room.height) : naturalHeight)
    }

    function apply() {
        if (!fits())
            return
        const size = wanted()
        dialog.width = size.width
        dialog.height = size.height
    }

    visible: false
    onNaturalWidthChanged: Qt.callLater(apply)
    onNaturalHeightChanged: Qt.callLater(apply)
    onFreeChanged: Qt.callLater(apply)

    Connections {
        target: fit.dialog
        function onShownChanged() { fit.apply() }
        // The window system may answer an earlier resize after this one was asked for, and the room
        // then keeps that older size: a size other than the one the message asks for is asked again.
        function onWidthChanged() { Qt.callLater(fit.apply) }
        function onHeightChanged() { Qt.callLater(fit.apply) }
    }
}
