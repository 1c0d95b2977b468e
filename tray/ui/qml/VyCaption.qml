// A window's title bar. Here the system draws the title bar, so the skin gives it no height and
// nothing is drawn; the interface is the one the drawn bar has.
import QtQuick
import QtQuick.Layouts

Item {
    id: caption

    property var window: null
    property string title: ""
    property string glyph: ""
    property string a11yId: ""
    signal closed()

    objectName: a11yId
    Layout.fillWidth: true
    Layout.preferredHeight: skin.metric.captionHeight
    implicitHeight: skin.metric.captionHeight
    height: skin.metric.captionHeight
    visible: skin.metric.captionHeight > 0
}
