import QtQuick

Window {
    width: 300
    height: 300

    Text { width: 100; height: 0; text: "collapsed" }
    Item { width: 0; height: 0 }
    Text { y: 20; width: 30; height: 20; text: "a long label that cannot fit" }
    Text {
        y: 50; width: 100
        wrapMode: Text.WordWrap
        text: "a long paragraph that wraps in a narrow column"
    }
    Image { y: 250; width: 10; height: 10; fillMode: Image.Pad; source: "dot.png" }
    Image { x: 50; y: 250; width: 10; height: 10; fillMode: Image.PreserveAspectFit; source: "dot.png" }
}
