// A label that fills the width and wraps.
import QtQuick
import QtQuick.Layouts

VyLabel {
    Layout.fillWidth: true
    width: parent ? parent.width : implicitWidth
    wrapMode: Text.Wrap
}
