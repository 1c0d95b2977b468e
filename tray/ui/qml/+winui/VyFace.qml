// The face of a WinUI control: its fill, a 1-pixel edge that catches the light on one side, and the
// keyboard focus ring.
import QtQuick
import QtQuick.Shapes

Item {
    id: face

    property real radius: skin.metric.buttonRadius
    property color fill: "transparent"
    property bool accented: false
    property bool stroked: true
    property bool elevated: true
    property bool focused: false

    // Only a standard control on a dark page takes its light from above; everything else is lit
    // from below, as the design language draws it.
    readonly property bool fromTop: !accented && skin.dark
    // High contrast outlines every control that is not the accent in the text colour, lit or not,
    // since its fill may be the page's own colour.
    readonly property bool outlined: skin.highContrast && !accented
    readonly property color near: outlined ? skin.color.text
                                : accented ? skin.color.accentBorderStrong : skin.color.controlBorderStrong
    readonly property color far: outlined ? skin.color.text : accented ? skin.color.accentBorder : skin.color.controlBorder
    readonly property color flat: outlined ? skin.color.text : accented ? "transparent" : skin.color.controlBorder
    readonly property color nearStop: elevated ? near : flat
    readonly property color farStop: elevated ? far : flat
    readonly property bool inset: stroked && !accented

    // A rounded rectangle as an SVG path, for the ring's two outlines.
    function roundedPath(x, y, w, h, r) {
        r = Math.max(0, Math.min(r, w / 2, h / 2));
        if (r === 0)
            return "M" + x + " " + y + "h" + w + "v" + h + "h" + (-w) + "z";
        const arc = "a" + r + " " + r + " 0 0 1 ";
        return "M" + (x + r) + " " + y + "h" + (w - 2 * r) + arc + r + " " + r + "v" + (h - 2 * r)
                + arc + (-r) + " " + r + "h" + (2 * r - w) + arc + (-r) + " " + (-r) + "v" + (2 * r - h)
                + arc + r + " " + (-r) + "z";
    }

    Rectangle {
        anchors.fill: parent
        anchors.margins: face.inset ? 1 : 0
        radius: Math.max(0, face.radius - (face.inset ? 1 : 0))
        color: face.fill
        Behavior on color { ColorAnimation { duration: skin.motion.durationFast } }
    }

    Shape {
        anchors.fill: parent
        visible: face.stroked && face.width > 2 && face.height > 2
        ShapePath {
            strokeWidth: -1
            fillRule: ShapePath.OddEvenFill
            fillGradient: LinearGradient {
                x1: 0
                x2: 0
                y1: face.fromTop ? 0 : Math.max(0, face.height - 3)
                y2: face.fromTop ? 3 : face.height
                GradientStop { position: 0; color: face.fromTop ? face.nearStop : face.farStop }
                GradientStop { position: face.fromTop ? 1 / 3 : 2 / 3; color: face.nearStop }
                GradientStop { position: 1; color: face.fromTop ? face.farStop : face.nearStop }
            }
            PathSvg {
                path: face.roundedPath(0, 0, face.width, face.height, face.radius) + " "
                      + face.roundedPath(1, 1, face.width - 2, face.height - 2, face.radius - 1)
            }
        }
    }

    Rectangle {
        visible: face.focused
        anchors.fill: parent
        anchors.margins: -3
        radius: face.radius + 3
        color: "transparent"
        border.width: 2
        border.color: skin.color.focusOuter
    }

    Rectangle {
        visible: face.focused
        anchors.fill: parent
        anchors.margins: -1
        radius: face.radius + 1
        color: "transparent"
        border.width: 1
        border.color: skin.color.focusInner
    }
}
