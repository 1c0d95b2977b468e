import QtQuick
import QtQuick.Layouts

Window {
    width: 300
    height: 300

    // Layouts place their children on whole pixels: a shift of a tenth makes them share 1.1 and
    // 0.9 pixel.
    RowLayout {
        spacing: -1
        Rectangle { Layout.preferredWidth: 50; Layout.preferredHeight: 20 }
        Rectangle {
            Layout.preferredWidth: 50; Layout.preferredHeight: 20
            transform: Translate { x: -0.1 }
        }
    }
    RowLayout {
        y: 30
        spacing: -1
        Rectangle { Layout.preferredWidth: 50; Layout.preferredHeight: 20 }
        Rectangle {
            Layout.preferredWidth: 50; Layout.preferredHeight: 20
            transform: Translate { x: 0.1 }
        }
    }
    GridLayout {
        y: 60
        columns: 2
        columnSpacing: -10
        Rectangle { Layout.preferredWidth: 50; Layout.preferredHeight: 20 }
        Rectangle { Layout.preferredWidth: 50; Layout.preferredHeight: 20 }
    }
    LayoutRoot { y: 90 }
}
