// A test-only window of three known colours: the window's own fill with a red and a blue block.
import QtQuick
import QtQuick.Window

Window {
    width: 240
    height: 120
    color: "#208040"
    flags: Qt.FramelessWindowHint

    Rectangle {
        x: 20
        y: 20
        width: 80
        height: 80
        color: "#d02030"
    }

    Rectangle {
        x: 140
        y: 20
        width: 80
        height: 80
        color: "#2040c0"
    }
}
