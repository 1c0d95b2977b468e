// A footer button: a glyph, and a word beside it when it has one, over a mist that wakes on hover.
import QtQuick
import QtQuick.Layouts

Item {
    id: small

    property string content: ""
    property string glyph: ""
    property string a11yName: ""
    property string a11yId: ""
    property bool rightClickable: false
    signal clicked()
    signal rightClicked()

    objectName: a11yId
    implicitWidth: line.implicitWidth
    implicitHeight: skin.metric.buttonHeight
    opacity: area.pressed ? 0.5 : 1

    Accessible.role: Accessible.Button
    Accessible.name: a11yName !== "" ? a11yName : content
    Accessible.focusable: true
    Accessible.onPressAction: small.clicked()

    VyMist {
        hover: area.containsMouse
    }

    RowLayout {
        id: line
        anchors.verticalCenter: parent.verticalCenter
        spacing: 0

        VyGlyph {
            name: small.glyph
            size: skin.metric.buttonIcon
            Accessible.ignored: true
        }
        VyLabel {
            Layout.rightMargin: 7
            Layout.bottomMargin: 1
            content: small.content
            style: "small"
            visible: small.content !== ""
            Accessible.ignored: true
        }
    }

    MouseArea {
        id: area
        anchors.fill: parent
        hoverEnabled: true
        acceptedButtons: small.rightClickable ? Qt.LeftButton | Qt.RightButton : Qt.LeftButton
        onClicked: (mouse) => mouse.button === Qt.RightButton ? small.rightClicked() : small.clicked()
    }
}
