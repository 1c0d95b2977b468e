// The Advanced window's copy of the settings: both layouts edit this copy and hand the whole of it
// back on Apply, so Cancel is simply never applying. Every value exists here even where one layout
// does not show it, so that apply() has one signature and an unshown value passes through unchanged.
import QtQuick

QtObject {
    property int port: 5901
    property bool hyperJPG: true
    property bool videoCodec: false
    property bool forceRichCursor: false
    property bool compatibilityMode: false
    property bool serverSideCursor: false
    property bool crosshair: false
    property bool grayscale: false
    property bool grayscaleRed: false
    property bool swapModifiers: true
    property bool clipboard: true
    property bool stickyKeys: false
    property bool fineScrolling: false
    property bool scrollInvertY: false
    property bool scrollInvertX: false
    property bool altBigText: false
    property bool appleScale: false

    // Two booleans in the settings, one choice to the reader.
    readonly property int colorMode: grayscaleRed ? 2 : (grayscale ? 1 : 0)

    function snapshot() {
        port = backend.port
        hyperJPG = backend.hyperJPG
        videoCodec = backend.videoCodec
        forceRichCursor = backend.forceRichCursor
        compatibilityMode = backend.compatibilityMode
        serverSideCursor = backend.serverSideCursor
        crosshair = backend.crosshair
        grayscale = backend.grayscale
        grayscaleRed = backend.grayscaleRed
        swapModifiers = backend.swapModifiers
        clipboard = backend.clipboard
        stickyKeys = backend.stickyKeys
        fineScrolling = backend.fineScrolling
        scrollInvertY = backend.scrollInvertY
        scrollInvertX = backend.scrollInvertX
        altBigText = backend.altBigText
        appleScale = backend.appleScale
    }

    // The backend stores only what differs and decides between a restart and a display request.
    function apply() {
        backend.applySettings(port, hyperJPG, videoCodec, forceRichCursor, crosshair, compatibilityMode,
                              serverSideCursor, grayscale, grayscaleRed, swapModifiers, clipboard, stickyKeys,
                              fineScrolling, scrollInvertY, scrollInvertX, altBigText, appleScale)
    }

    // What the port field lets through: digits naming 1 to 65535, leading zeros allowed. A number
    // validator would take 70000 as a number still being typed (it has no more digits than 65535),
    // so a paste of it would stand in the field while the copy kept the port before it.
    readonly property var portPattern: /0*([1-9][0-9]{0,3}|[1-5][0-9]{4}|6[0-4][0-9]{3}|65[0-4][0-9]{2}|655[0-2][0-9]|6553[0-5])/

    // The port field's text on every change: only a whole number of digits from 1 to 65535 is a
    // port; anything else leaves the last good one, which Apply then stores.
    function takePort(text) {
        if (!/^[0-9]+$/.test(text))
            return
        const value = Number(text)
        if (value >= 1 && value <= 65535)
            port = value
    }

    // The port the field held when its editing began. A keystroke that would make the number too
    // large is refused, and the field goes back to this port, as a refused paste leaves it: the digits
    // typed before the refusal (7000 of 70000) never become a port nobody asked for.
    property int portAtEdit: 5901

    // A key pressed in the port field; true when it was refused and the field put back.
    function refuseKey(field, event) {
        if (!/^[0-9]$/.test(event.text))
            return false
        const typed = field.text.slice(0, field.selectionStart) + event.text + field.text.slice(field.selectionEnd)
        if (Number(typed) <= 65535)
            return false
        event.accepted = true
        field.text = String(portAtEdit)
        field.selectAll()
        return true
    }

    function setColorMode(want) {
        grayscale = Number(want) === 1
        grayscaleRed = Number(want) === 2
    }
}
