// A 0 to 100 level with its glyph inside a full-height pill. It shows the model's level; a move
// is reported and the model's answer is shown once the press ends.
import QtQuick
import QtQuick.Controls.Basic as Basic
import QtQuick.Layouts

Item {
    id: root

    property int level: 0
    property string glyph: "brightness"
    property string a11yName: "Brightness"
    property string a11yId: ""
    property bool warmLeft: false
    signal moved(int want)

    objectName: a11yId
    Layout.fillWidth: true
    implicitHeight: skin.metric.sliderHeight
    LayoutMirroring.enabled: warmLeft
    LayoutMirroring.childrenInherit: true

    Basic.Slider {
        id: slider
        anchors.fill: parent
        from: 0
        to: 100
        stepSize: 1
        padding: 0
        value: root.level
        Accessible.name: root.a11yName

        readonly property int inset: skin.metric.sliderInset
        readonly property int knob: skin.metric.knobSize

        onMoved: root.moved(Math.round(value))
        onPressedChanged: if (!pressed) value = Qt.binding(() => root.level)

        background: Rectangle {
            x: slider.leftPadding
            y: slider.topPadding + (slider.availableHeight - height) / 2
            width: slider.availableWidth
            height: skin.metric.trackThickness
            radius: height / 2
            color: skin.color.track

            // The fill grows from the low end: the right edge when the control is mirrored.
            Rectangle {
                id: fill
                x: slider.mirrored ? parent.width - slider.inset - width : slider.inset
                y: slider.inset
                height: parent.height - 2 * slider.inset
                width: Math.max(slider.knob, parent.height - 2 * slider.inset + slider.position * (parent.width - parent.height))
                radius: height / 2
                color: skin.color.trackFill
            }
        }

        handle: Rectangle {
            readonly property real room: slider.position * slider.availableWidth
            x: slider.leftPadding + slider.inset + slider.visualPosition * (slider.availableWidth - slider.knob - 2 * slider.inset)
            y: slider.topPadding + (slider.availableHeight - height) / 2
            width: slider.knob
            height: slider.knob
            radius: width / 2
            color: slider.pressed ? skin.color.knobPressed : skin.color.knob
            // The knob lives inside the fill: it fades in only once the fill has room for it.
            opacity: slider.pressed ? Math.max(0, Math.min((room - 10) / 41, 1)) : (room >= 22 ? 1 : 0)

            Rectangle {
                anchors.fill: parent
                anchors.margins: -1
                radius: width / 2
                color: "transparent"
                border.width: 1
                border.color: skin.color.knobBorder
            }
        }
    }

    // The glyph keeps its own light colour on the track; where the fill (white) reaches under it, it
    // is drawn in the surface's dark colour, a picture tinted beforehand, so both graphics paths draw
    // it alike.
    VyGlyph {
        readonly property bool onFill: fill.x <= x + width / 2
        readonly property string picture: String(skin.glyph[root.glyph])

        x: skin.metric.sliderInset
        anchors.verticalCenter: parent.verticalCenter
        src: onFill ? skin.tintedImage(picture.replace(/^qrc:\/(.*)\.png$/, "$1"), skin.color.surface) : picture
        size: skin.metric.sunSize
        opacity: slider.position === 0 ? 0.9 : 1
        Accessible.ignored: true
    }
}
