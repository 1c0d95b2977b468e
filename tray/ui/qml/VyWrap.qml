// A label that fills the width and wraps.
import QtQuick
import QtQuick.Layouts

VyLabel {
    Layout.fillWidth: true
    // Under a fixed line height a rich text's document gives its last line the font's own height, so
    // its implicit height comes short of the lines it draws by a few pixels.
    Layout.preferredHeight: lead > 0 ? Math.max(implicitHeight, contentHeight) : -1
    width: parent ? parent.width : implicitWidth
    wrapMode: Text.Wrap
}
