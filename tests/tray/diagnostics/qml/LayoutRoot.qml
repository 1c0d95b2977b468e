import QtQuick
import QtQuick.Layouts

RowLayout {
    property int unused: 0
    spacing: -10
    Rectangle { Layout.preferredWidth: 50; Layout.preferredHeight: 20 }
    Rectangle { Layout.preferredWidth: 50; Layout.preferredHeight: 20 }
}
