import QtQuick

Window {
    width: 300
    height: 400

    Rectangle { y: 0; width: 10; height: 25 }
    Rectangle { y: 30; width: 10; height: 24.4 }
    Rectangle { y: 60; width: 10; height: 23.6 }
    Rectangle { y: 90; width: 10; height: 7 }
    Rectangle { y: 100; width: 60; height: 30; radius: 15 }
    Rectangle {
        y: 140; width: 40; height: 32
        Rectangle { y: 1; width: 10; height: 30 }
    }
    Rectangle {
        y: 180; width: 60; height: 30
        Text { text: "label" }
    }
    VyTint { y: 220; width: 10; height: 25 }
    MouseArea { y: 260; width: 10; height: 25 }
}
