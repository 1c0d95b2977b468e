import QtQuick

Window {
    width: 200
    height: 200

    Flickable {
        width: 100; height: 100
        clip: true
        contentWidth: 100; contentHeight: 300
        contentY: 150
        Rectangle { width: 100; height: 300 }
        Rectangle { y: 250; width: 100; height: 100 }
    }
    // A list view scrolled down keeps delegates above its viewport for quick scrolling back.
    ListView {
        x: 100; width: 100; height: 100
        clip: true
        model: 20
        delegate: Rectangle { width: 100; height: 20 }
        Component.onCompleted: contentY = 100
    }
}
