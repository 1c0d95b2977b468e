import QtQuick

Window {
    width: 100
    height: 100

    Repeater {
        model: 9
        Rectangle { x: 95; y: index * 10; width: 10; height: 10 }
    }
}
