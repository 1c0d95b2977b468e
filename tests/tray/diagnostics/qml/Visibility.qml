import QtQuick

Window {
    width: 100
    height: 100

    Item {
        visible: false
        Rectangle { width: 10; height: 10 }
        Rectangle { width: 10; height: 10 }
    }
    Rectangle { y: 90; width: 10; height: 50; opacity: 0.01 }
    Rectangle { width: 12; height: 12 }
}
