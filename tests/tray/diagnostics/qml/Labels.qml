import QtQuick

Window {
    width: 200
    height: 100

    Text {
        property string role: ""
        x: 10; y: 10; width: 100; height: 20
        text: "Sample label"
        font.pixelSize: 14
    }
    Text { x: 10; y: 50; width: 100; height: 20; text: "Second label" }
}
