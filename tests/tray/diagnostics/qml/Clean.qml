import QtQuick

Window {
    width: 120
    height: 80

    Rectangle { x: 10; y: 10; width: 20; height: 20 }
}
