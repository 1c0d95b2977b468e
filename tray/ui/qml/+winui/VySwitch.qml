// A WinUI toggle: an outlined track with a dot when off, an accent track with a dot in the on-accent
// colour when on. It shows the model's value and only asks for a change.
import QtQuick
import QtQuick.Layouts
import QtQuick.Templates as T
import ".."

T.Switch {
    id: control

    property bool on: false
    property string a11yName: ""
    property string a11yId: ""
    signal requested(bool want)

    readonly property int trackWidth: 40
    readonly property int trackHeight: 20
    // Off, the dot sits 4 pixels in from the track's end; it grows under the pointer and stretches
    // while pressed.
    readonly property real dotSize: (down || hovered) && enabled ? 14 : 12
    readonly property real dotStretch: down ? 3 : 0

    objectName: a11yId
    checked: on
    hoverEnabled: true
    // The row is the label, so nothing is kept around the track.
    padding: 0
    spacing: skin.metric.headerGap
    Layout.leftMargin: skin.metric.switchNudgeLeft
    Layout.rightMargin: skin.metric.switchNudgeRight
    implicitWidth: Math.max(implicitIndicatorWidth + leftPadding + rightPadding,
                            implicitContentWidth + leftPadding + rightPadding)
    implicitHeight: Math.max(implicitIndicatorHeight + topPadding + bottomPadding,
                             implicitContentHeight + topPadding + bottomPadding)

    Accessible.name: a11yName

    onClicked: {
        requested(!on);
        checked = Qt.binding(function () { return control.on; });
    }

    indicator: Item {
        implicitWidth: control.trackWidth
        implicitHeight: control.trackHeight
        x: control.text === "" ? (control.width - width) / 2
                                : control.mirrored ? control.width - width - control.rightPadding : control.leftPadding
        y: (control.height - height) / 2

        Rectangle {
            id: track
            anchors.fill: parent
            radius: height / 2
            color: control.checked ? control.onFill() : control.offFill()
            // High contrast keeps the on track's edge too, against whatever page colour the user has, and
            // so does an accent that hardly stands out from the page (a mid blue on a light page, which
            // a translucent surface lets the desktop darken further).
            border.width: control.checked && !skin.highContrast && !control.accentBlends ? 0 : 1
            border.color: control.checked ? (skin.highContrast ? skin.color.text : skin.color.switchBorder)
                                          : control.enabled ? skin.color.switchBorder : skin.color.textDisabled
        }

        Rectangle {
            width: control.dotSize + control.dotStretch
            height: control.dotSize
            radius: height / 2
            y: (parent.height - height) / 2
            x: control.checked ? parent.width - (parent.height - control.dotSize) / 2 - width
                               : (parent.height - control.dotSize) / 2
            color: control.checked ? (control.enabled ? skin.color.textOnAccent : skin.color.textOnAccentDisabled)
                                   : (control.enabled ? skin.color.textSecondary : skin.color.textDisabled)
            Behavior on x { NumberAnimation { duration: skin.motion.duration; easing.type: Easing.OutCubic } }
            Behavior on width { NumberAnimation { duration: skin.motion.durationFast } }
        }
    }

    contentItem: VyLabel {
        visible: control.text !== ""
        text: control.text
        leftPadding: control.text !== "" && !control.mirrored ? control.indicator.width + control.spacing : 0
        rightPadding: control.text !== "" && control.mirrored ? control.indicator.width + control.spacing : 0
        verticalAlignment: Text.AlignVCenter
        Accessible.ignored: true
    }

    readonly property bool accentBlends: contrast(skin.color.accent, skin.color.surface) < 3.5

    function luminance(c) {
        const lin = (v) => v <= 0.03928 ? v / 12.92 : Math.pow((v + 0.055) / 1.055, 2.4);
        return 0.2126 * lin(c.r) + 0.7152 * lin(c.g) + 0.0722 * lin(c.b);
    }
    function contrast(one, other) {
        const a = luminance(one), b = luminance(other);
        return (Math.max(a, b) + 0.05) / (Math.min(a, b) + 0.05);
    }
    function onFill() {
        if (!enabled)
            return skin.color.accentDisabled;
        const a = skin.color.accent;
        if (down)
            return Qt.rgba(a.r, a.g, a.b, 0.8);
        return hovered ? Qt.rgba(a.r, a.g, a.b, 0.9) : a;
    }
    function offFill() {
        if (skin.highContrast || !enabled)
            return "transparent";
        if (down)
            return skin.color.fillPressed;
        return hovered ? skin.color.fillHover : skin.color.fill;
    }
}
