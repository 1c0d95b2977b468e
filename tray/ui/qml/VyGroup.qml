// Lines of the debug window kept together.
import QtQuick
import QtQuick.Layouts

ColumnLayout {
    Layout.fillWidth: true
    Layout.topMargin: 5
    Layout.rightMargin: 10
    Layout.bottomMargin: 5
    Layout.leftMargin: 10
}
