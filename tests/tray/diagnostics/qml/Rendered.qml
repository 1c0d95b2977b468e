import QtQuick

Window {
    width: 200
    height: 80
    color: "white"

    Text { x: 10; y: 10; width: 180; height: 24; text: "Readable words"; color: "black"; font.pixelSize: 16 }
    Text { x: 10; y: 44; width: 180; height: 24; text: "Faint words"; color: "#c8c8c8"; font.pixelSize: 16 }
}
