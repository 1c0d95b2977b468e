import QtQuick

Window {
    width: 100
    height: 100

    Rectangle { x: 50.5; width: 50; height: 10 }
    Rectangle { y: 50.6; width: 10; height: 50 }
    Item {
        x: 10; y: 10; width: 50; height: 50
        clip: true
        Rectangle { x: 0.5; width: 50; height: 10 }
        Rectangle { y: 0.6; width: 10; height: 50 }
    }
}
