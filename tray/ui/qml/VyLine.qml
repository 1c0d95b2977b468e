// One line of the debug window: monospaced, full width, cut at the right. The window that loads the
// code font sets the family on its lines.
import QtQuick
import QtQuick.Layouts

VyLabel {
    Layout.fillWidth: true
    width: parent ? parent.width : implicitWidth
    elide: Text.ElideRight
    font.family: "monospace"
    font.pixelSize: 11
    font.letterSpacing: 0
    // Curve rendering needs a newer Qt; native rendering keeps the small type crisp meanwhile.
    renderType: Text.NativeRendering
}
