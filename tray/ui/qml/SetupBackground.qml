// The setup panel's lacquer: one of four pictures baked for different heights, the nearest rung for
// the window's height, stretched over the window. One picture, never a blend of two: two translucent
// layers darken the desktop even when their weights sum to one.
import QtQuick

Item {
    id: root
    property real bgOpacity: 0
    property real bgX: 0
    readonly property string source: {
        if (height < 787.5)
            return "qrc:/setup-bg-700.png"
        if (height < 965)
            return "qrc:/setup-bg-875.png"
        if (height < 1235)
            return "qrc:/setup-bg-1055.png"
        return "qrc:/setup-bg-1415.png"
    }

    Image {
        x: root.bgX
        width: root.width
        height: root.height
        source: root.source
        fillMode: Image.Stretch
        asynchronous: true
        smooth: true
        opacity: root.bgOpacity
        visible: root.bgOpacity > 0
    }
}
