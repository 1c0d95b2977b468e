// A 0 to 100 level under WinUI: the glyph, then a groove with a handle whose core grows under the
// pointer. It shows the model's level and reports where the user wants it.
import QtQuick
import QtQuick.Layouts
import QtQuick.Controls.Basic as Basic
import ".."

Item {
    id: root

    property int level: 0
    property string glyph: "brightness"
    property string a11yName: "Brightness"
    property string a11yId: ""
    property bool warmLeft: false
    signal moved(int want)

    objectName: a11yId
    implicitHeight: skin.metric.sliderHeight
    implicitWidth: row.implicitWidth
    Layout.fillWidth: true

    RowLayout {
        id: row
        anchors.fill: parent
        spacing: skin.metric.sliderGap

        VyGlyph {
            Layout.alignment: Qt.AlignVCenter
            name: root.glyph
            size: skin.metric.sunSize
            tint: skin.color.text
            Accessible.ignored: true
        }

        Basic.Slider {
            id: slider
            Layout.fillWidth: true
            Layout.fillHeight: true
            from: 0
            to: 100
            // Continuous: a step would have the style draw a tick for every one.
            stepSize: 0
            value: root.level
            hoverEnabled: true
            implicitHeight: skin.metric.sliderHeight
            // The style sets the side paddings itself, so each one is set on its own.
            padding: 0
            leftPadding: 0
            rightPadding: 0
            topPadding: 0
            bottomPadding: 0
            LayoutMirroring.enabled: root.warmLeft
            LayoutMirroring.childrenInherit: true
            Accessible.name: root.a11yName

            onMoved: root.moved(Math.round(value))
            onPressedChanged: {
                if (!pressed)
                    value = Qt.binding(function () { return root.level; });
            }

            // Drawn here: the style's groove is an image that the software renderer shows as a
            // row of tick marks.
            background: Item {
                x: slider.leftPadding
                y: slider.topPadding
                width: slider.availableWidth
                height: slider.availableHeight

                Rectangle {
                    id: groove
                    anchors.left: parent.left
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    height: skin.metric.trackThickness
                    radius: height / 2
                    color: skin.color.track
                    // In high contrast the track may be the page's own colour: outline it.
                    border.width: skin.highContrast ? 1 : 0
                    border.color: skin.color.text

                    Rectangle {
                        anchors.left: parent.left
                        width: slider.position * groove.width
                        height: parent.height
                        radius: height / 2
                        color: skin.color.trackFill
                    }
                }
            }

            handle: Rectangle {
                id: knob
                readonly property int core: slider.pressed ? skin.metric.knobCorePressed
                                          : slider.hovered ? skin.metric.knobCoreHover : skin.metric.knobCore
                x: slider.leftPadding + slider.visualPosition * (slider.availableWidth - width)
                y: slider.topPadding + (slider.availableHeight - height) / 2
                width: skin.metric.knobSize
                height: width
                radius: width / 2
                color: skin.color.knob
                border.width: 1
                border.color: skin.color.knobBorder

                Rectangle {
                    objectName: "core"
                    anchors.centerIn: parent
                    width: knob.core
                    height: width
                    radius: width / 2
                    color: skin.color.trackFill
                    Behavior on width { NumberAnimation { duration: skin.motion.durationFast } }
                }
            }
        }
    }
}
