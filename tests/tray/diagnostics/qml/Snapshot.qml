import QtQuick

Window {
    width: 120
    height: 80

    Text {
        x: 1.25; y: 2.36
        text: "This label runs on well past sixty-four characters, so its snapshot cuts it"
        font.pixelSize: 13
    }
    Rectangle { y: 40; width: 10; height: 10; opacity: 0.1234 }
}
